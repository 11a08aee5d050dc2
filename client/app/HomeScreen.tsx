import { useEffect, useState } from "react";
import { authClient, type Session } from "../api/authClient";
import { ComposerScreen } from "../composer/ComposerScreen";
import { useSettings } from "../settings/settingsStore";
import { LoginScreen, OnboardingScreen } from "./lazyScreens";
import { Loader } from "./Loader";
import { markMilestone } from "./milestones";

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
        setSession(data.session);
        setLoading(false);
      })
      .catch(() => undefined);
    const { data } = auth.onAuthStateChange((_event, changed) => {
      if (!active) return;
      setSession(changed);
      setLoading(false);
    });
    return () => {
      active = false;
      data.subscription.unsubscribe();
    };
  }, []);

  useEffect(() => {
    if (!loading) markMilestone("screen");
  }, [loading]);

  if (loading) return <Loader />;
  if (!onboardingComplete) return <OnboardingScreen />;
  if (session) return <ComposerScreen />;
  return <LoginScreen />;
}
