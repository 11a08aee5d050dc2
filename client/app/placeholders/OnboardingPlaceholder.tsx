import { Button } from "../../ui/Button";
import { useSettings } from "../../settings/settingsStore";

// Placeholder for the walkthrough until it is built: its start, and a way past it.
export function OnboardingPlaceholder() {
  const setOnboardingComplete = useSettings((settings) => settings.setOnboardingComplete);
  return (
    <main className="flex h-full flex-col items-center justify-center gap-4 px-8 text-center" data-screen="onboarding">
      <img src="/logo.png" alt="Quorvel" className="size-24 rounded-2xl shadow-md" />
      <h1 className="text-2xl font-semibold">Welcome to Quorvel</h1>
      <p className="text-sm text-muted-foreground">
        Select text in any application and press the shortcut to rewrite it in the style you choose.
      </p>
      <Button onClick={() => setOnboardingComplete(true)}>Get started</Button>
    </main>
  );
}
