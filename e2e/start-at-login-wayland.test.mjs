// The autostart entry on a Wayland desktop (sway, headless, no XWayland): the switch writes the
// same entry as on X11, and its command starts the app natively there with no window; a key bound
// to `quorvel --capture` (sway offers apps no global shortcuts) then brings the selection of
// another Wayland window into the window, which appears for it.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { appBinary, screenshotDir } from "./support/desktop.mjs";
import { eventually, sleep, startSignedIn } from "./support/journey.mjs";
import { appServerPort, startServer } from "./support/stand-in.mjs";
import { startWaylandDesktop, swayWindows } from "./support/sway.mjs";

let desktop;
let server;
let page;

const quorvelWindows = (on) => swayWindows(on).filter((window) => window.appId === "dev.quorvel.Quorvel" && window.visible);
const fixture = (name) => path.join(path.dirname(appBinary()), name);
const startSwitch = `document.querySelector('[role="switch"][aria-labelledby]')`;

before(async () => {
  server = await startServer({ port: appServerPort });
  desktop = await startWaylandDesktop();
  mkdirSync(screenshotDir, { recursive: true });
  ({ page } = await startSignedIn(desktop, server, { email: "wayland.login@example.com" }, quorvelWindows));
});

after(async () => {
  await page?.delete().catch(() => undefined);
  await desktop?.stop();
  await server?.stop();
});

test("the switch writes the entry on Wayland, and its command starts the app there with no window until a capture", async () => {
  await page.execute(`document.querySelector('a[aria-label="Settings"]').click();`);
  await page.waitFor(`${startSwitch} !== null && !${startSwitch}.disabled`);
  await page.execute(`${startSwitch}.click();`);
  await page.waitFor(`${startSwitch}.getAttribute("aria-checked") === "true"`);
  const entry = path.join(desktop.env.XDG_CONFIG_HOME, "autostart", "dev.quorvel.Quorvel.desktop");
  assert.equal(existsSync(entry), true);
  const exec = /^Exec=(.*)$/m.exec(readFileSync(entry, "utf8"))[1];
  // The build folder's path needs no quoting, so the words are the command.
  const [program, ...args] = exec.split(" ");
  assert.deepEqual(args, ["--background"]);

  // As at the next login: the app ended, then the entry's command.
  await page.execute(`document.querySelector('a[href="/"]').click();`);
  await page.waitFor(`document.querySelector('[data-screen="composer"]') !== null`);
  await sleep(1500);
  await page.delete();
  page = await desktop.launch({ binary: program, args });
  await page.waitFor(`document.readyState === "complete" && document.querySelector('[data-screen="composer"]') !== null`, {
    timeoutMs: 30_000,
  });
  assert.equal(await page.execute(`return document.visibilityState;`), "hidden");
  await sleep(1000);
  assert.deepEqual(quorvelWindows(desktop), []);

  const selected = `Selected on Wayland after login ${Date.now()}`;
  const other = spawn(fixture("quorvel-e2e-text-window"), [selected], { env: desktop.env, stdio: "ignore" });
  const exited = new Promise((resolve) => other.once("exit", resolve));
  try {
    await eventually(() => swayWindows(desktop).some((window) => window.pid === other.pid && window.focused), "the other window to have the keyboard");
    const token = desktop.tool(fixture("quorvel-e2e-activation-token"), []).trim();
    execFileSync(program, ["--capture"], { env: { ...desktop.env, XDG_ACTIVATION_TOKEN: token }, timeout: 30_000 });
    await eventually(() => quorvelWindows(desktop).length === 1, "the window to appear");
    await page.waitFor(`document.querySelector("textarea")?.value === ${JSON.stringify(selected)}`);
  } finally {
    other.kill();
    await exited;
  }
});
