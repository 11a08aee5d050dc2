import { defineConfig } from "vite";

// The page's start-up script: host/runtime as one minified script with no imports or exports, which
// the host embeds and wraps (host/bridge/startup_script.cpp). `vite build -c vite.runtime.config.ts
// --outDir <dir>` writes <dir>/page-runtime.js.
export default defineConfig({
  publicDir: false,
  logLevel: "warn",
  build: {
    target: "es2022",
    emptyOutDir: true,
    minify: true,
    lib: {
      entry: "host/runtime/startup.ts",
      formats: ["iife"],
      name: "quorvelPageRuntime",
      fileName: () => "page-runtime.js",
    },
  },
});
