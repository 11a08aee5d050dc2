import { authClient } from "../api/authClient";

// Imported first by main.tsx: modules run in import order, and the auth client must exist (and
// begin restoring the stored session) before the settings container starts its read-back.
authClient();
