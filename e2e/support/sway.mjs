// A Wayland desktop for the journeys: Debian's sway on its headless backend, a keyboard of our
// own (a headless compositor has none, and without one no window gets the keyboard focus), a
// session bus of its own, grim for screenshots and WebKitWebDriver driving the app on the
// Wayland display.
//
// sway refuses to run as root. Run as root (as CI does), it runs as the system user
// "quorvel-sway", made here on first use; the runtime folder belongs to that user and root's
// clients (the app, the tools) reach its socket anyway.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { chmodSync, chownSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { appBinary, freePort, isolatedEnv, waitForDriver } from "./desktop.mjs";
import { eventually } from "./journey.mjs";
import { Session } from "./webdriver.mjs";
import { systemAccount } from "./system-user.mjs";

const swayAccount = () => systemAccount("quorvel-sway");

// Ours alone: no bar, no wallpaper, no XWayland (the app must not fall back to X11).
const swayConfig = (width, height) => `xwayland disable
output HEADLESS-1 resolution ${width}x${height}
default_border normal 2
focus_on_window_activation focus
`;

export function waitForLine(child, line, what) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not start: ${text}`)), 10_000);
    child.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes(line)) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} exited with ${code}: ${text}`));
    });
  });
}

export async function startSway({ width = 1280, height = 800 } = {}) {
  const account = swayAccount();
  const runtime = mkdtempSync(path.join(tmpdir(), "quorvel-sway-"));
  const config = path.join(runtime, "sway.conf");
  writeFileSync(config, swayConfig(width, height));
  chmodSync(runtime, 0o700);
  if (account) chownSync(runtime, account.uid, account.gid);

  const sway = spawn("sway", ["-c", config], {
    env: {
      PATH: process.env.PATH,
      HOME: runtime,
      XDG_RUNTIME_DIR: runtime,
      WLR_BACKENDS: "headless",
      WLR_LIBINPUT_NO_DEVICES: "1",
      WLR_RENDERER: "pixman",
    },
    cwd: runtime,
    stdio: ["ignore", "ignore", "pipe"],
    ...(account ?? {}),
  });
  let log = "";
  sway.stderr.on("data", (chunk) => (log += chunk));
  const socket = await eventually(
    () => {
      if (sway.exitCode !== null) throw new Error(`sway exited with ${sway.exitCode}:\n${log}`);
      return readdirSync(runtime).find((name) => /^wayland-\d+$/.test(name));
    },
    "sway's Wayland socket",
  );
  const ipc = await eventually(() => readdirSync(runtime).find((name) => name.startsWith("sway-ipc.")), "sway's IPC socket");
  return {
    runtime,
    display: socket,
    swaysock: path.join(runtime, ipc),
    log: () => log,
    async stop() {
      const exited = new Promise((resolve) => (sway.exitCode !== null ? resolve() : sway.once("exit", resolve)));
      sway.kill();
      await exited;
      rmSync(runtime, { recursive: true, force: true });
    },
  };
}

// Every window sway shows, with its title, app id, process and focus.
export function swayWindows(desktop) {
  const tree = JSON.parse(desktop.tool("swaymsg", ["-t", "get_tree", "-r"]));
  const windows = [];
  const walk = (node) => {
    if (node.pid) windows.push({ name: node.name, appId: node.app_id, pid: node.pid, focused: node.focused, visible: node.visible });
    for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(child);
  };
  walk(tree);
  return windows;
}

// A session bus that starts no service of the machine's: on a plain session bus the first
// call to the desktop portal would start the real xdg-desktop-portal installed here.
const busConfig = (folder) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

async function startBus(folder) {
  const config = path.join(folder, "bus.conf");
  writeFileSync(config, busConfig(folder));
  const daemon = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let address = "";
  daemon.stdout.on("data", (chunk) => (address += chunk));
  await waitForLine(daemon, "\n", "the session bus");
  return {
    address: address.trim(),
    async stop() {
      const exited = new Promise((resolve) => (daemon.exitCode !== null ? resolve() : daemon.once("exit", resolve)));
      daemon.kill();
      await exited;
    },
  };
}

export async function startWaylandDesktop() {
  const sway = await startSway();
  const { home, env: isolated } = isolatedEnv(undefined);
  const bus = await startBus(home);
  const env = {
    ...isolated,
    XDG_RUNTIME_DIR: sway.runtime,
    WAYLAND_DISPLAY: sway.display,
    SWAYSOCK: sway.swaysock,
    GDK_BACKEND: "wayland",
    DBUS_SESSION_BUS_ADDRESS: bus.address,
  };
  delete env.DISPLAY;
  delete env.XAUTHORITY;

  const fixtures = path.dirname(appBinary());
  const keyboard = spawn(path.join(fixtures, "quorvel-e2e-wayland-keyboard"), [], { env, stdio: ["ignore", "pipe", "inherit"] });
  await waitForLine(keyboard, "ready", "the virtual keyboard");

  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "inherit", "inherit"] });
  const base = `http://127.0.0.1:${port}`;
  await waitForDriver(base);

  const desktop = {
    env,
    home,
    // `binary` and `args` start another copy of the app, or the app with other arguments.
    async launch({ binary = appBinary(), args = [] } = {}) {
      return Session.create(base, {
        browserName: "Quorvel",
        "webkitgtk:browserOptions": { binary, args: [...args, "--automation"] },
      });
    },
    // sway 1.7 does not redraw the title bars when a window takes the focus through
    // xdg-activation, so a picture would show the old focus: setting the borders every window
    // already has makes it draw them all again.
    redrawDecorations() {
      // (sway 1.7 knows no [all]; it fails when no window is open, which leaves nothing to redraw.)
      spawnSync("swaymsg", ['[title=".*"] border normal 2'], { env, timeout: 10_000, stdio: "ignore" });
    },
    // The whole output, as the user sees it.
    screenshot(file) {
      execFileSync("grim", [file], { env, timeout: 10_000 });
    },
    // Runs a Wayland client tool (swaymsg, wl-paste, wl-copy) on this desktop.
    tool(command, args, options = {}) {
      return String(execFileSync(command, args, { env, timeout: 10_000, ...options }) ?? "");
    },
    async stop() {
      const driverExited = new Promise((resolve) => (driver.exitCode !== null ? resolve() : driver.once("exit", resolve)));
      driver.kill();
      await driverExited;
      keyboard.kill();
      await bus.stop();
      await sway.stop();
      rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
  return desktop;
}
