import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The host packs the build output and ../assets itself, so the shared pictures are
// only served from ../assets by the dev server and never copied into the build.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  publicDir: "../assets",
  envPrefix: "QUORVEL_",
  build: {
    copyPublicDir: false,
    emptyOutDir: true,
    // One bundle is read from memory inside the program, so splitting it would save no download.
    chunkSizeWarningLimit: 1024,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./vitest.setup.ts"],
  },
});
