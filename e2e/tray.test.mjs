// The tray as a desktop panel sees it: the app registers its icon with the panel's
// StatusNotifierWatcher and exports its menu; clicking "Quit" ends it with status 0.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { rmSync } from "node:fs";
import { after, before, test } from "node:test";
import { appBinary, isolatedEnv, startXvfb } from "./support/desktop.mjs";
import { startTrayHost } from "./support/tray-host.mjs";

let xvfb;
let host;
let home;
let app;
let exited;
let log = "";

before(async () => {
  xvfb = await startXvfb();
  host = await startTrayHost();
  const isolated = isolatedEnv(xvfb.display);
  home = isolated.home;
  app = spawn(appBinary(), [], {
    env: { ...isolated.env, DBUS_SESSION_BUS_ADDRESS: host.address, G_MESSAGES_DEBUG: "Quorvel" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  // GLib writes debug lines to standard output, warnings to standard error.
  for (const [from, to] of [[app.stdout, process.stdout], [app.stderr, process.stderr]]) {
    from.on("data", (chunk) => {
      log += chunk;
      to.write(chunk);
    });
  }
  exited = new Promise((resolve) => app.once("exit", (code, signal) => resolve({ code, signal })));
});

after(async () => {
  if (app.exitCode === null && app.signalCode === null) app.kill("SIGKILL");
  await host?.stop();
  xvfb?.process.kill();
  rmSync(home, { recursive: true, force: true });
});

function visibleWindows(display) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quorvel$"], {
      env: { ...process.env, DISPLAY: display },
    })
      .toString()
      .trim()
      .split("\n")
      .filter(Boolean);
  } catch {
    return [];
  }
}

async function eventually(check, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error("timed out");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test("tray icon registers with the menu Show, separator, Quit", async () => {
  const tray = await host.item();
  assert.equal(await tray.status(), "Active");
  const items = (await tray.menuItems()).filter((item) => item.visible);
  assert.deepEqual(
    items.map(({ label, type }) => ({ label, type })),
    [
      { label: "Show", type: "standard" },
      { label: "", type: "separator" },
      { label: "Quit", type: "standard" },
    ],
  );
});

test("Show and the icon's activation keep the one window on screen", async () => {
  const tray = await host.item();
  await eventually(() => visibleWindows(xvfb.display).length === 1);
  const [show] = (await tray.menuItems()).filter((item) => item.label === "Show");
  await tray.click(show.id);
  await tray.secondaryActivate();
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(visibleWindows(xvfb.display).length, 1);
  assert.equal(app.exitCode, null);
});

test("the first load is told on the debug log, for tools that time the start", async () => {
  await eventually(() => /Quorvel-DEBUG: [\d:.]+: first load finished: quorvel:\/\/localhost\//.test(log));
  assert.equal(log.match(/first load finished/g).length, 1);
});

test("Quit ends the process at once with status 0", async () => {
  const tray = await host.item();
  const [quit] = (await tray.menuItems()).filter((item) => item.label === "Quit");
  // The process ends before it can answer the click: that is the point.
  await tray.click(quit.id).catch((error) => {
    if (!/disconnected from message bus without replying/.test(error.message)) throw error;
  });
  const result = await Promise.race([
    exited,
    new Promise((_, reject) => setTimeout(() => reject(new Error("still running 5 s after Quit")), 5000)),
  ]);
  assert.deepEqual(result, { code: 0, signal: null });
});
