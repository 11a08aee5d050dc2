import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { BrowserRouter } from "react-router";
import { authClient } from "../api/authClient";
import { createQueryClient } from "../api/queryClient";
import { useSettings } from "../settings/settingsStore";
import { ThemeProvider } from "../ui/theme";
import { Toaster } from "../ui/Toaster";
import { AppRoutes } from "./AppRoutes";
import "./index.css";

// Start-up order: the auth client (it restores a stored session by itself), then the settings
// container (its read-back of main.data starts as it is made), then the query cache and the tree.
authClient();
void useSettings.getState();
const queryClient = createQueryClient();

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
          <Toaster />
        </ThemeProvider>
      </QueryClientProvider>
    </StrictMode>,
  );
}
