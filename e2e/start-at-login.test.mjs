// "Start at login" in the real window: the switch writes the desktop's autostart entry (valid, its
// Exec the program itself with --background) and removes it, and reads the file afresh whenever
// the screen opens. The entry's command, run in a later session of the same user (a fresh X display
// and session bus with a panel), puts up the tray and no window, and the global shortcut then
// brings another application's selection into the window.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, unlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { appBinary, screenshotDir, startDesktop } from "./support/desktop.mjs";
import { clickAt, eventually, otherApplication, screenShown, screenshot, sleep, startSignedIn, visibleQuorvel } from "./support/journey.mjs";
import { appServerPort, startServer } from "./support/stand-in.mjs";
import { startTrayHost } from "./support/tray-host.mjs";

const home = mkdtempSync(path.join(tmpdir(), "quorvel-e2e-login-"));
const entry = path.join(home, "config", "autostart", "dev.quorvel.Quorvel.desktop");
let server;
let desktop;
let page;

const startSwitch = `document.querySelector('[role="switch"][aria-labelledby]')`;
const switchState = () =>
  page.execute(`const s = ${startSwitch}; return s && !s.disabled ? s.getAttribute("aria-checked") : null;`);

async function openSettings() {
  await clickAt(desktop, page, `a[aria-label="Settings"]`);
  await page.waitFor(`${screenShown("settings")} && ${startSwitch} !== null && !${startSwitch}.disabled`);
}

async function backToComposer() {
  await clickAt(desktop, page, `a[href="/"]`);
  await page.waitFor(screenShown("composer"));
}

// The Exec value as the desktop reads it: the key file's escapes, then the quoted arguments.
function execArguments(text) {
  const escapes = { s: " ", n: "\n", t: "\t", r: "\r", "\\": "\\" };
  const value = /^Exec=(.*)$/m.exec(text)[1].replace(/\\(.)/g, (_, c) => escapes[c] ?? `\\${c}`);
  const words = [];
  let word = null;
  for (let i = 0; i < value.length; i++) {
    if (value[i] === '"') {
      word ??= "";
      for (i++; i < value.length && value[i] !== '"'; i++) word += value[i] === "\\" ? value[++i] : value[i];
    } else if (value[i] === " ") {
      if (word !== null) words.push(word);
      word = null;
    } else {
      word = (word ?? "") + value[i];
    }
  }
  if (word !== null) words.push(word);
  return words.map((each) => each.replaceAll("%%", "%"));
}

before(async () => {
  server = await startServer({ port: appServerPort });
  desktop = await startDesktop({ home });
  mkdirSync(screenshotDir, { recursive: true });
  ({ page } = await startSignedIn(desktop, server, { email: "login@example.com" }));
});

after(async () => {
  await page?.delete().catch(() => undefined);
  await desktop?.stop();
  await server?.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

test("the switch is off at first; the keyboard turns it on and the entry is written, valid, for this program", async () => {
  await openSettings();
  assert.equal(await switchState(), "false");
  assert.equal(existsSync(entry), false);
  await screenshot(desktop, page, path.join(screenshotDir, "settings-start-at-login-off-light.png"), 1000);

  // Tab order as a keyboard user meets it: the shortcut's Reset, the instant actions' Add (no
  // rows yet), then the switch.
  await page.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Reset").focus();`);
  desktop.x("xdotool", ["key", "Tab"]);
  await page.waitFor(`document.activeElement?.textContent.trim() === "Add"`);
  desktop.x("xdotool", ["key", "Tab"]);
  await page.waitFor(`document.activeElement === ${startSwitch}`);
  desktop.x("xdotool", ["key", "space"]);
  await eventually(async () => (await switchState()) === "true", "the switch to be on");
  assert.equal(existsSync(entry), true);

  const text = readFileSync(entry, "utf8");
  assert.equal(String(execFileSync("desktop-file-validate", [entry])), "");
  assert.deepEqual(execArguments(text), [realpathSync(appBinary()), "--background"]);
  assert.match(text, /^Type=Application$/m);
  assert.match(text, /^Name=Quorvel$/m);
  // Nothing half-written beside it.
  assert.deepEqual(execFileSync("ls", ["-A", path.dirname(entry)], { encoding: "utf8" }).trim(), path.basename(entry));

  await screenshot(desktop, page, path.join(screenshotDir, "settings-start-at-login-light.png"), 1000);
});

test("the screen reads the entry afresh each time it opens: kept on, and off once removed by hand", async () => {
  await backToComposer();
  await openSettings();
  assert.equal(await switchState(), "true");

  await backToComposer();
  unlinkSync(entry);
  await openSettings();
  assert.equal(await switchState(), "false");

  // Off removes it, on writes it again; a click does as the keyboard did.
  await clickAt(desktop, page, `[role="switch"][aria-labelledby]`);
  await eventually(async () => (await switchState()) === "true", "the switch to be on");
  assert.equal(existsSync(entry), true);
  await clickAt(desktop, page, `[role="switch"][aria-labelledby]`);
  await eventually(async () => (await switchState()) === "false", "the switch to be off");
  assert.equal(existsSync(entry), false);
  await clickAt(desktop, page, `[role="switch"][aria-labelledby]`);
  await eventually(async () => (await switchState()) === "true", "the switch to be on");
});

test("in the dark theme the switch and its row read as the other settings do", async () => {
  await backToComposer();
  await page.reload(`localStorage.setItem("quorvel-theme", "dark")`);
  await page.waitFor(screenShown("composer"));
  await openSettings();
  assert.equal(await switchState(), "true");
  // The focus ring as the keyboard shows it: from the instant actions' Add, the next stop.
  await page.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Add").focus();`);
  desktop.x("xdotool", ["key", "Tab"]);
  await page.waitFor(`document.activeElement === ${startSwitch}`);
  await screenshot(desktop, page, path.join(screenshotDir, "settings-start-at-login-dark.png"), 1000);
  await backToComposer();
  await page.reload(`localStorage.setItem("quorvel-theme", "light")`);
  await page.waitFor(screenShown("composer"));
});

test("the entry's command in a later session: the tray and no window, then the shortcut captures into the window", async () => {
  assert.equal(existsSync(entry), true);
  // Local storage (the session) reaches the disk in batches.
  await sleep(1500);
  await page.delete();
  page = undefined;
  await desktop.stop();

  const tray = await startTrayHost();
  try {
    desktop = await startDesktop({ home, extraEnv: { DBUS_SESSION_BUS_ADDRESS: tray.address } });
    const [program, ...args] = execArguments(readFileSync(entry, "utf8"));
    // The command as written; only the driver's switch is added, to read the editor.
    page = await desktop.launch({ binary: program, args });
    const item = await tray.item();
    assert.equal(await item.status(), "Active");
    await page.waitFor(`document.readyState === "complete" && ${screenShown("composer")}`, { timeoutMs: 30_000 });
    assert.equal(await page.execute(`return document.visibilityState;`), "hidden");
    // The shortcut is held although no window was ever shown.
    await eventually(
      async () => (await page.invoke("isShortcutRegistered", { accelerator: "Shift+CommandOrControl+I" })).value === true,
      "the shortcut to be registered",
    );
    assert.deepEqual(visibleQuorvel(desktop), []);

    const selected = `Selected after login ${Date.now()}`;
    const other = await otherApplication(desktop, selected);
    try {
      desktop.x("xdotool", ["key", "shift+ctrl+i"]);
      await eventually(() => visibleQuorvel(desktop).length === 1, "the window to appear");
      await page.waitFor(`document.querySelector("textarea")?.value === ${JSON.stringify(selected)}`);
    } finally {
      await other.close();
    }
  } finally {
    await page?.delete().catch(() => undefined);
    page = undefined;
    await tray.stop();
  }
});
