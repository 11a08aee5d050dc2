import { markMilestone } from "./milestones";

// Imported first by main.tsx, so this runs before any other module of ours or of a library.
markMilestone("script");
