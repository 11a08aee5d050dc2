import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

// The host's operation types, generated from host/bridge/operations.json before anything reads
// them: the build and Vitest both load this file first.
execFileSync(process.execPath, [
  fileURLToPath(new URL("../host/bridge/generate_operations.mjs", import.meta.url)),
  "--ts",
  fileURLToPath(new URL("host/operations.generated.ts", import.meta.url)),
]);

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
