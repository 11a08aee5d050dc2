import { Navigate, Route, Routes } from "react-router";
import { SettingsScreen } from "../account/SettingsScreen";
import { OnboardingScreen } from "../onboarding/OnboardingScreen";
import { HomeScreen } from "./HomeScreen";

export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<HomeScreen />} />
      <Route path="/settings" element={<SettingsScreen />} />
      <Route path="/onboarding" element={<OnboardingScreen />} />
      {/* Any other path lands at "/" without leaving itself in the history. */}
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}
