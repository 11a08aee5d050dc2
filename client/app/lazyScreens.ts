import { lazy } from "react";

// Screens that most starts do not show first load when they are first shown: the walkthrough
// (once per install), sign-in (only while signed out) and settings (only on request). Each
// shows the loader meanwhile, the same one the home gate shows while it decides.
export const OnboardingScreen = lazy(() =>
  import("../onboarding/OnboardingScreen").then((module) => ({ default: module.OnboardingScreen })),
);
export const LoginScreen = lazy(() => import("../auth/LoginScreen").then((module) => ({ default: module.LoginScreen })));
export const SettingsScreen = lazy(() =>
  import("../account/SettingsScreen").then((module) => ({ default: module.SettingsScreen })),
);
