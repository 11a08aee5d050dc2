import { useEffect, useReducer, useState } from "react";
import { authClient, type Session } from "../api/authClient";
import { ComposerScreen } from "../composer/ComposerScreen";
import { useSettings } from "../storedSettings/settingsStore";
import { LoginScreen, OnboardingScreen } from "./lazyScreens";
import { InstantActionShortcuts } from "./InstantActionShortcuts";
import { Loader } from "./Loader";
import { markMilestone } from "./milestones";

type Choice = "onboarding" | "login" | "composer";
// The first answer about the session is when the gate knows its screen; drawing it comes after.
const decided = () => markMilestone("screen");
const onDemand = { onboarding: OnboardingScreen, login: LoginScreen };

// Chooses among the walkthrough, the sign-in screen and the composer at "/". It never
// navigates, and decides again whenever the session or the stored settings change.
export function HomeScreen() {
  const [loading, setLoading] = useState(true);
  const [session, setSession] = useState<Session | null>(null);
  const onboardingComplete = useSettings((settings) => settings.onboardingComplete);

  useEffect(() => {
    let active = true;
    const auth = authClient().auth;
    // Whichever answer comes first ends the loading state; a failed request leaves it to the subscription.
    auth
      .getSession()
      .then(({ data }) => {
        if (!active) return;
        decided();
        setSession(data.session);
        setLoading(false);
      })
      .catch(() => undefined);
    const { data } = auth.onAuthStateChange((_event, changed) => {
      if (!active) return;
      decided();
      setSession(changed);
      setLoading(false);
    });
    return () => {
      active = false;
      data.subscription.unsubscribe();
    };
  }, []);

  const choice: Choice | null = loading ? null : !onboardingComplete ? "onboarding" : session ? "composer" : "login";
  const ready = choice === "composer" || (choice !== null && onDemand[choice].loaded() !== undefined);
  const [, codeArrived] = useReducer((count: number) => count + 1, 0);

  // The loader stays until the chosen screen's code is there; the screen then replaces it in one step.
  useEffect(() => {
    if (choice === null) return;
    if (choice === "composer" || onDemand[choice].loaded()) return;
    let active = true;
    onDemand[choice].load().then(
      () => active && codeArrived(),
      (error: unknown) => console.error("could not load the screen", choice, error),
    );
    return () => {
      active = false;
    };
  }, [choice]);

  useEffect(() => {
    if (ready) markMilestone("shown");
  }, [ready]);

  if (!ready) return <Loader />;
  if (choice === "onboarding") return <OnboardingScreen.View />;
  if (choice === "composer")
    return (
      <>
        <InstantActionShortcuts />
        <ComposerScreen />
      </>
    );
  return <LoginScreen.View />;
}
