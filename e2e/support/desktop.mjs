// Brings up what a journey needs: a virtual display and WebKitWebDriver, with the
// app's data kept in a temporary home so that tests never touch the user's own.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { Session } from "./webdriver.mjs";

const repoRoot = path.resolve(import.meta.dirname, "../..");
export const screenshotDir = path.join(repoRoot, "build", "e2e");

export function appBinary() {
  const binary = process.env.QUORVEL_BINARY;
  if (!binary) throw new Error("QUORVEL_BINARY must name the automation build of quorvel");
  return binary;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export function startXvfb({ screen = "1280x800x24" } = {}) {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
    });
    let text = "";
    const timer = setTimeout(() => reject(new Error("Xvfb did not start")), 10_000);
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve({ process: xvfb, display: `:${text.trim()}` });
      }
    });
    xvfb.once("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
}

export async function waitForDriver(base) {
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline) {
    try {
      const response = await fetch(`${base}/status`, { signal: AbortSignal.timeout(1000) });
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("WebKitWebDriver did not start");
}

// A throwaway home for the app's data, cache and runtime files; `home` reuses one, as a later
// session of the same user would.
export function isolatedEnv(display, home = mkdtempSync(path.join(tmpdir(), "quorvel-e2e-"))) {
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_RUNTIME_DIR: path.join(home, "runtime"),
    NO_AT_BRIDGE: "1",
    // The test build carries AddressSanitizer; GTK's one-off allocations are not leaks of ours.
    ASAN_OPTIONS: "detect_leaks=0",
    UBSAN_OPTIONS: "print_stacktrace=1",
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700, recursive: true });
  mkdirSync(env.XDG_CACHE_HOME, { recursive: true });
  return { home, env };
}

// `extraEnv` reaches the app too: WebKitWebDriver passes its own environment on. A given `home`
// is the caller's and stays when the desktop stops.
export async function startDesktop({ extraEnv = {}, screen, home: givenHome } = {}) {
  const xvfb = await startXvfb({ screen });
  const { home, env: isolated } = isolatedEnv(xvfb.display, givenHome);
  const env = { ...isolated, ...extraEnv };
  const port = await freePort();
  // The app's log reaches us through the driver, which passes its output on.
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  for (const [from, to] of [[driver.stdout, process.stdout], [driver.stderr, process.stderr]]) {
    from.on("data", (chunk) => {
      output += chunk;
      to.write(chunk);
    });
  }
  const base = `http://127.0.0.1:${port}`;
  await waitForDriver(base);

  return {
    env,
    home,
    display: xvfb.display,
    // What the driver and the apps it started have written so far.
    output: () => output,
    // `binary` and `args` start another copy of the app, or the app with other arguments.
    async launch({ binary = appBinary(), args = [] } = {}) {
      return Session.create(base, {
        browserName: "Quorvel",
        "webkitgtk:browserOptions": { binary, args: [...args, "--automation"] },
      });
    },
    // What a user sees: the X screen's pixels inside the window's rectangle. (WebKit's own
    // WebDriver snapshot, Session.screenshot, is what the engine drew, without the window's
    // surroundings.)
    screenshot(file, rect) {
      const geometry = `${rect.width}x${rect.height}+${rect.x}+${rect.y}`;
      execFileSync("import", ["-display", xvfb.display, "-window", "root", "-crop", geometry, "+repage", file], { env });
    },
    // Runs an X client tool (xdotool, xclip) on the test display.
    x(command, args, options = {}) {
      return String(execFileSync(command, args, { env, timeout: 10_000, ...options }) ?? "");
    },
    async stop() {
      const driverExited = new Promise((resolve) => (driver.exitCode !== null ? resolve() : driver.once("exit", resolve)));
      driver.kill();
      await driverExited;
      xvfb.process.kill();
      // An app the driver started may still be writing its caches (shaders) as it goes down.
      if (!givenHome) rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
}
