import { Link } from "react-router";

// Placeholder for the settings screen until it is built.
export function SettingsPlaceholder() {
  return (
    <main className="flex h-full flex-col gap-4 p-6" data-screen="settings">
      <Link to="/" className="text-sm underline underline-offset-4">
        Back
      </Link>
      <h1 className="text-2xl font-semibold">Settings</h1>
    </main>
  );
}
