import { buildSettings } from "../api/buildSettings";

export function StartScreen() {
  return (
    <main className="flex h-full flex-col items-center justify-center gap-4 bg-white px-8 text-center text-neutral-900 dark:bg-neutral-900 dark:text-neutral-100">
      <img src="/logo.png" alt="Quorvel logo" className="h-24 w-24 rounded-2xl shadow-md" />
      <h1 className="text-3xl font-semibold tracking-tight">Quorvel</h1>
      <p className="max-w-xs text-sm text-neutral-500 dark:text-neutral-400">
        Select text in any application and press the shortcut to rewrite it in your style.
      </p>
      <p className="text-xs text-neutral-400">Version {buildSettings.version}</p>
    </main>
  );
}
