// Long-lived services in start-up order: the auth client, then the settings container (its
// read-back of main.data starts as its module loads), then the query cache and the tree.
import "./scriptStart";
import "./startAuthClient";
import { useSettings } from "../storedSettings/settingsStore";
import { StrictMode, useLayoutEffect } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { BrowserRouter } from "react-router";
import { createQueryClient } from "../api/queryClient";
import { ThemeProvider } from "../ui/theme";
import { ToastArea } from "../ui/ToastArea";
import { AppRoutes } from "./AppRoutes";
import { prefetchLikelyScreen } from "./lazyScreens";
import { markMilestone } from "./milestones";
import { followPageVisibility } from "./pageVisibility";
import "./index.css";

useSettings.persist.onFinishHydration(() => markMilestone("settings"));
followPageVisibility();
prefetchLikelyScreen();

const queryClient = createQueryClient();

function FirstRender() {
  useLayoutEffect(() => markMilestone("render"), []);
  return null;
}

const root = document.getElementById("root");
if (root) {
  root.classList.add("app-root");
  createRoot(root).render(
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <ThemeProvider defaultTheme="system">
          <BrowserRouter>
            <AppRoutes />
          </BrowserRouter>
          <ToastArea />
        </ThemeProvider>
        <FirstRender />
      </QueryClientProvider>
    </StrictMode>,
  );
}
