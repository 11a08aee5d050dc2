import { deferred } from "../ui/deferred";

// Screens that most starts do not show first load when they are needed: the walkthrough (once
// per install), sign-in (only while signed out) and settings (only on request).
export const OnboardingScreen = deferred(() =>
  import("../onboarding/OnboardingScreen").then((module) => module.OnboardingScreen),
);
export const LoginScreen = deferred(() => import("../auth/LoginScreen").then((module) => module.LoginScreen));
export const SettingsScreen = deferred(() => import("../account/SettingsScreen").then((module) => module.SettingsScreen));
