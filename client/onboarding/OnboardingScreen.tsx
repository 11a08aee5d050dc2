import { useState } from "react";
import { useSettings } from "../storedSettings/settingsStore";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { fireConfetti } from "./confetti";
import { onboardingSteps, type StepLayout } from "./steps";

const pictureClasses: Record<StepLayout, string> = {
  logo: "size-24 object-contain",
  last: "size-44 object-contain",
  top: "h-80 w-full object-cover object-top",
  bottom: "h-80 w-full object-cover object-bottom",
};

export function OnboardingScreen() {
  // Not persisted: the walkthrough starts over each time it is shown.
  const [index, setIndex] = useState(0);
  const setOnboardingComplete = useSettings((settings) => settings.setOnboardingComplete);

  const step = onboardingSteps[index] ?? onboardingSteps[0];
  const first = index === 0;
  const last = index === onboardingSteps.length - 1;
  const screenshot = step.layout === "top" || step.layout === "bottom";

  // Stepping past either end finishes. The screen stays where it is: leaving it is up to
  // whoever shows it, and a second press simply finishes again.
  const go = (target: number) => {
    if (target < 0 || target >= onboardingSteps.length) {
      setOnboardingComplete(true);
      void fireConfetti().catch((error: unknown) => console.error("confetti failed", error));
      return;
    }
    setIndex(target);
  };

  return (
    <div className="flex h-full flex-col" data-screen="onboarding">
      <main
        className={cn(
          "flex min-h-0 flex-1 flex-col items-center overflow-y-auto",
          screenshot ? "justify-start" : "justify-center",
        )}
      >
        {/* A picture that fails to load leaves its alternative text in its place. */}
        <img src={step.image} alt={step.title} className={cn("shrink-0", pictureClasses[step.layout])} />
        <div className="mt-10 w-full px-4 text-center">
          <h1 className="text-2xl font-bold">{step.title}</h1>
          <p className="mt-4 text-muted-foreground">{step.description}</p>
        </div>
      </main>
      <footer className="flex items-center justify-between px-4 pb-4">
        <p className="font-bold">
          {index + 1} of {onboardingSteps.length}
        </p>
        <div className="flex gap-2">
          <Button variant="outline" onClick={() => go(index - 1)}>
            {first ? "Skip" : "Back"}
          </Button>
          <Button onClick={() => go(index + 1)}>{last ? "Done" : "Continue"}</Button>
        </div>
      </footer>
    </div>
  );
}
