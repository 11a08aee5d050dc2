// The capture on a Wayland desktop (sway, headless): the app runs natively on the Wayland
// display, another Wayland window holds a selection and has the keyboard; the copy helper
// types Ctrl+C on a virtual keyboard in that window's keymap, and the app reads and writes the
// clipboard through data control while it has no focus. The capture starts from
// `quorvel --capture` (what a key bound in the desktop's settings runs) and from the
// GlobalShortcuts portal. One sway start and one app start.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { appBinary, screenshotDir } from "./support/desktop.mjs";
import { eventually, sleep, startSignedIn } from "./support/journey.mjs";
import { appServerPort, startServer } from "./support/stand-in.mjs";
import { startWaylandDesktop, swayWindows, waitForLine } from "./support/sway.mjs";
import dbus from "dbus-next";

const copyScript = ["-e", 'tell application "System Events"', "-e", '    keystroke "c" using {command down}', "-e", "end tell"];
let desktop;
let server;
let page;
let portal;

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
  desktop.redrawDecorations();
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
  await portal?.stop();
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

test("formatted text goes both ways as text/html beside the plain text, and a plain write offers no HTML", async () => {
  const other = await otherApplication("only here for the focus");
  try {
    const types = () => desktop.tool("wl-paste", ["--list-types"]).split("\n");
    const html = "<p>Ask <b>Anna</b> ✓</p>";
    assert.deepEqual(await page.invoke("writeClipboardText", { text: "Ask Anna ✓", html }), { ok: true, value: null });
    await sleep(300);
    assert.ok(types().includes("text/html"), types().join(", "));
    assert.equal(desktop.tool("wl-paste", ["--no-newline", "--type", "text/html"]), html);
    assert.equal(clipboard(), "Ask Anna ✓");

    assert.deepEqual(await page.invoke("writeClipboardText", { text: "plain", html: null }), { ok: true, value: null });
    await sleep(300);
    assert.ok(!types().includes("text/html"), types().join(", "));
    assert.equal((await page.invoke("readClipboardHtml")).value, null);

    desktop.tool("wl-copy", ["--type", "text/html", "<i>from wl-copy</i>"], { stdio: ["ignore", "ignore", "ignore"] });
    await eventually(
      async () => (await page.invoke("readClipboardHtml")).value === "<i>from wl-copy</i>",
      "the app to read the clipboard's HTML",
    );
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

// The whole capture, however it was started: exactly the selection in the editor, our window
// in front with the keyboard, and the user's clipboard as it was.
const fixture = (name) => path.join(path.dirname(appBinary()), name);
const editorValue = () => page.execute(`return document.querySelector("textarea").value;`);
// What a launcher or the desktop's key binding gets for the program it starts.
const activationToken = () => desktop.tool(fixture("quorvel-e2e-activation-token"), []).trim();

async function captureJourney(name, start) {
  const usersClipboard = `the user's own clipboard text ${Date.now()}`;
  setClipboard(usersClipboard);
  const selected = `Captured on Wayland (${name}) ✓ ${Date.now()}`;
  const other = await otherApplication(selected);
  try {
    await eventually(() => primarySelection() === selected, "the window's selection");
    await start();
    await eventually(async () => (await editorValue()) === selected, `the editor to hold ${JSON.stringify(selected)}`);
    const focused = await eventually(() => swayWindows(desktop).find((window) => window.focused), "a focused window");
    assert.equal(focused.appId, "dev.quorvel.Quorvel", `focused: ${JSON.stringify(focused)}`);
    await eventually(() => clipboard() === usersClipboard, "the user's clipboard given back");
    await screenshot(`wayland-capture-${name}.png`);
  } finally {
    await other.close();
  }
}

test("`quorvel --capture` brings exactly the selection into the editor where the desktop gives no global shortcut", async () => {
  // This bus has no portal: the composer's shortcut was refused, and a key bound to the
  // command stands in for it.
  await captureJourney("command", async () => {
    const token = activationToken();
    assert.ok(token.length > 0);
    // A second start of the program hands the request to the running one and ends.
    execFileSync(appBinary(), ["--capture"], { env: { ...desktop.env, XDG_ACTIVATION_TOKEN: token }, timeout: 30_000 });
  });
});

// The desktop's portal as a test stands in for it, on the desktop's bus.
async function startTestPortal() {
  const child = spawn(fixture("quorvel-test-portal"), [], { env: desktop.env, stdio: ["ignore", "pipe", "inherit"] });
  await waitForLine(child, "ready", "the test portal");
  const bus = dbus.sessionBus({ busAddress: desktop.env.DBUS_SESSION_BUS_ADDRESS });
  const object = await bus.getProxyObject("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop");
  return {
    control: object.getInterface("dev.quorvel.TestPortal"),
    async stop() {
      bus.disconnect();
      const exited = new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
      child.kill();
      await exited;
    },
  };
}

test("a press reported by the GlobalShortcuts portal brings exactly the selection into the editor", async () => {
  portal = await startTestPortal();
  // A new page registers its shortcut again, and now the portal answers.
  await page.reload();
  await page.waitFor(`document.querySelector('[data-screen="composer"]') !== null`);
  const [binding] = await eventually(async () => {
    const bindings = await portal.control.Bindings();
    return bindings.length > 0 && bindings;
  }, "the app to bind its shortcut at the portal");
  const [, id, description, trigger] = binding;
  assert.equal(trigger, id);
  assert.match(description, /Quorvel/);

  await captureJourney("portal", async () => {
    assert.equal(await portal.control.Activate(id, activationToken()), 1);
  });
});
