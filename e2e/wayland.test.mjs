// The capture on a Wayland desktop (sway, headless): the app runs natively on the Wayland
// display, another Wayland window holds a selection and has the keyboard; the copy helper
// types Ctrl+C on a virtual keyboard in that window's keymap, and the app reads and writes the
// clipboard through data control while it has no focus. One sway start and one app start.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { appBinary, screenshotDir } from "./support/desktop.mjs";
import { eventually, sleep, startSignedIn } from "./support/journey.mjs";
import { appServerPort, startServer } from "./support/stand-in.mjs";
import { startWaylandDesktop, swayWindows } from "./support/sway.mjs";

const copyScript = ["-e", 'tell application "System Events"', "-e", '    keystroke "c" using {command down}', "-e", "end tell"];
let desktop;
let server;
let page;

const quorvelWindows = (on) => swayWindows(on).filter((window) => window.appId === "dev.quorvel.Quorvel" && window.visible);
const clipboard = () => desktop.tool("wl-paste", ["--no-newline"]);
// Null while nothing is selected (wl-paste fails then).
const primarySelection = () => {
  try {
    return desktop.tool("wl-paste", ["--primary", "--no-newline"], { stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return null;
  }
};
// wl-copy keeps serving the text from a child of its own, which must not hold our pipes.
const setClipboard = (text) => desktop.tool("wl-copy", [text], { stdio: ["ignore", "ignore", "ignore"] });
const screenshot = async (name) => {
  await sleep(700);
  desktop.screenshot(path.join(screenshotDir, name));
};

// The other application: a GTK window on the Wayland display, its text selected and focused.
async function otherApplication(text) {
  const child = spawn(path.join(path.dirname(appBinary()), "quorvel-e2e-text-window"), [text], {
    env: desktop.env,
    stdio: "ignore",
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  await eventually(
    () => swayWindows(desktop).some((window) => window.pid === child.pid && window.focused),
    "the other application to have the keyboard",
  );
  return {
    pid: child.pid,
    close: async () => {
      child.kill();
      await exited;
    },
  };
}

before(async () => {
  server = await startServer({ port: appServerPort });
  desktop = await startWaylandDesktop();
  mkdirSync(screenshotDir, { recursive: true });
  ({ page } = await startSignedIn(desktop, server, { email: "wayland@example.com", full_name: "Way Land" }, quorvelWindows));
});

after(async () => {
  await page?.delete();
  await desktop?.stop();
  await server?.stop();
});

test("the app is a native Wayland window that WebDriver drives", async () => {
  const [window] = quorvelWindows(desktop);
  assert.equal(window.name, "Quorvel");
  assert.equal(await page.execute(`return document.querySelector('[data-screen="composer"]') !== null;`), true);
  await screenshot("wayland-composer.png");
});

test("the clipboard goes both ways with other Wayland clients while another window has the keyboard", async () => {
  const other = await otherApplication("only here for the focus");
  try {
    const written = `from Quorvel on Wayland ✓ ${Date.now()}`;
    assert.deepEqual(await page.invoke("writeClipboardText", { text: written }), { ok: true, value: null });
    // Still served after the call has returned: other clients read it.
    await sleep(300);
    assert.equal(clipboard(), written);

    setClipboard("from wl-copy ü");
    await eventually(async () => (await page.invoke("readClipboardText")).value === "from wl-copy ü", "the app to read the new clipboard");
  } finally {
    await other.close();
  }
});

test("the copy script takes the selection of the Wayland window in front", async () => {
  setClipboard("the user's own clipboard text");
  const selected = `Selected on Wayland ✓ ${Date.now()}`;
  const other = await otherApplication(selected);
  try {
    await page.execute(`window.__events = [];
      window.__onEvent = window.__QUORVEL__.transformCallback((event) => window.__events.push(event));`);
    const onEvent = await page.execute(`return window.__onEvent;`);
    const started = await page.invoke("spawnProgram", { program: "osascript", args: copyScript, onEvent });
    assert.equal(started.ok, true, JSON.stringify(started));
    await page.waitFor(`window.__events.some((event) => event.event === "Terminated")`);
    const events = await page.execute(`return window.__events;`);
    assert.deepEqual(events.at(-1), { event: "Terminated", payload: { code: 0, signal: null } }, JSON.stringify(events));

    const copied = await eventually(async () => {
      const read = await page.invoke("readClipboardText");
      return read.value === selected && read.value;
    }, "the selection on the clipboard");
    assert.equal(copied, selected);
    await screenshot("wayland-copied.png");
  } finally {
    await other.close();
  }
});

// The copy helper's last way, for a compositor that takes no keystroke of ours; sway takes one,
// so a small program runs that way alone.
const primaryCopy = () => path.join(path.dirname(appBinary()), "quorvel-e2e-primary-selection-copy");
// The server is the program started afresh with an argument of its own, never a fork of it.
const primaryCopyServers = () => {
  try {
    return execFileSync("pgrep", ["-f", `^${primaryCopy()} --quorvel-serve-primary-selection$`]).toString().trim().split("\n");
  } catch {
    return [];
  }
};

test("without a keystroke the selection goes onto the clipboard through the primary selection, and stays there until replaced", async () => {
  setClipboard("the user's own clipboard text");
  const selected = `Primary on Wayland ✓ ${Date.now()}`;
  const other = await otherApplication(selected);
  let otherOpen = true;
  try {
    await eventually(() => primarySelection() === selected, "the window's selection to be the primary selection");
    desktop.tool(primaryCopy(), []);
    assert.equal(clipboard(), selected);
    assert.equal(primaryCopyServers().length, 1, "one process serves the clipboard");

    // The program the text came from goes away: the clipboard keeps the text.
    await other.close();
    otherOpen = false;
    await sleep(300);
    assert.equal(clipboard(), selected);

    // Another program copies: that replaces ours, and our server ends.
    setClipboard("copied later");
    assert.equal(clipboard(), "copied later");
    await eventually(() => primaryCopyServers().length === 0, "the clipboard's server to end");
  } finally {
    if (otherOpen) await other.close();
  }
});

test("the primary selection way with nothing selected fails plainly and leaves the clipboard alone", async () => {
  setClipboard("kept as it was");
  await eventually(() => primarySelection() === null, "no primary selection");
  assert.throws(
    () => desktop.tool(primaryCopy(), [], { stdio: ["ignore", "pipe", "pipe"] }),
    (error) => error.status === 1 && /nothing is selected|could not be put on the clipboard/.test(String(error.stderr)),
  );
  assert.equal(clipboard(), "kept as it was");
  assert.deepEqual(primaryCopyServers(), []);
});
