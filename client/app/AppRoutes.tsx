import { Suspense } from "react";
import { Navigate, Route, Routes } from "react-router";
import { HomeScreen } from "./HomeScreen";
import { HistoryScreen, OnboardingScreen, SettingsScreen, WritingModelScreen } from "./lazyScreens";
import { Loader } from "./Loader";

// A screen whose code is still loading shows the same loader as the home gate.
export function AppRoutes() {
  return (
    <Suspense fallback={<Loader />}>
      <Routes>
        <Route path="/" element={<HomeScreen />} />
        <Route path="/settings" element={<SettingsScreen.View />} />
        <Route path="/settings/model" element={<WritingModelScreen.View />} />
        <Route path="/history" element={<HistoryScreen.View />} />
        <Route path="/onboarding" element={<OnboardingScreen.View />} />
        {/* Any other path lands at "/" without leaving itself in the history. */}
        <Route path="*" element={<Navigate to="/" replace />} />
      </Routes>
    </Suspense>
  );
}
