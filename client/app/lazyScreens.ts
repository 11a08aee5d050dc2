import { storedSession } from "../api/storedSession";
import { useSettings } from "../storedSettings/settingsStore";
import { deferred } from "../ui/deferred";

// Screens that most starts do not show first load when they are needed: the walkthrough (once
// per install), sign-in (only while signed out) and settings (only on request).
export const OnboardingScreen = deferred(() =>
  import("../onboarding/OnboardingScreen").then((module) => module.OnboardingScreen),
);
export const LoginScreen = deferred(() => import("../auth/LoginScreen").then((module) => module.LoginScreen));
export const SettingsScreen = deferred(() => import("../account/SettingsScreen").then((module) => module.SettingsScreen));
export const WritingModelScreen = deferred(() =>
  import("../account/WritingModelScreen").then((module) => module.WritingModelScreen),
);
export const HistoryScreen = deferred(() => import("../history/HistoryScreen").then((module) => module.HistoryScreen));

// Called once at start: fetches the code of the screen the home gate is likely to choose while
// the session and the stored settings are still being read. The gate loads whatever it still
// needs itself, so a miss here only costs that wait.
export function prefetchLikelyScreen(): void {
  const ignore = () => undefined;
  if (storedSession() === null) LoginScreen.load().catch(ignore);
  const stop = useSettings.persist.onFinishHydration(({ onboardingComplete }) => {
    stop();
    if (!onboardingComplete) OnboardingScreen.load().catch(ignore);
  });
}
