// Paste back on a Wayland desktop (sway, headless): the app runs natively, a word of a sentence
// is selected in another Wayland window and captured with `quorvel --capture`; "Paste back"
// hides our window, gives that window the keyboard back through the compositor's list of
// windows, types Ctrl+V on a virtual keyboard and hands over the rewrite through data control,
// then gives the user's clipboard back; the next capture, from a new window, does it again. A
// window that has closed gets nothing, nor does the one that took its place, and the clipboard
// comes back too. One sway start and one app start.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { appBinary, screenshotDir } from "./support/desktop.mjs";
import { clickButton, eventually, sleep, startSignedIn } from "./support/journey.mjs";
import { appServerPort, startServer } from "./support/stand-in.mjs";
import { startWaylandDesktop, swayWindows } from "./support/sway.mjs";

const fixture = (name) => path.join(path.dirname(appBinary()), name);
const sentence = "The quick brown fox jumps over the lazy dog";
const usersClipboard = "the user's own clipboard text";
let desktop;
let server;
let page;

const quorvelWindows = (on) => swayWindows(on).filter((window) => window.appId === "dev.quorvel.Quorvel" && window.visible);
const clipboard = () => desktop.tool("wl-paste", ["--no-newline"]);
const setClipboard = (text) => desktop.tool("wl-copy", [text], { stdio: ["ignore", "ignore", "ignore"] });
const editorValue = () => page.execute(`return document.querySelector("textarea").value;`);
const focusedWindow = () => swayWindows(desktop).find((window) => window.focused);
const pasteBackButton = `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Paste back")`;

before(async () => {
  server = await startServer({ port: appServerPort });
  desktop = await startWaylandDesktop();
  mkdirSync(screenshotDir, { recursive: true });
  ({ page } = await startSignedIn(desktop, server, { email: "wayland-paste@example.com", full_name: "Way Land" }, quorvelWindows));
});

after(async () => {
  await page?.delete();
  await desktop?.stop();
  await server?.stop();
});

// A GTK window on the Wayland display with the keyboard, and what it prints.
async function textWindow(args) {
  const child = spawn(fixture("quorvel-e2e-text-window"), args, { env: desktop.env, stdio: ["ignore", "pipe", "ignore"] });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  await eventually(() => swayWindows(desktop).some((window) => window.pid === child.pid && window.focused), "the window to have the keyboard");
  return {
    pid: child.pid,
    texts: () =>
      output
        .split("\n")
        .filter((line) => line.startsWith("text: "))
        .map((line) => line.slice("text: ".length)),
    close: async () => {
      if (child.exitCode === null) child.kill();
      await exited;
    },
  };
}

const notes = (word) => textWindow([sentence, `--select=${sentence.indexOf(word)}:${sentence.indexOf(word) + word.length}`, "--class=Notes", "--print-text"]);

// `quorvel --capture` (a key bound in the desktop's settings), then "Generate".
async function captureAndRewrite(word) {
  const token = desktop.tool(fixture("quorvel-e2e-activation-token"), []).trim();
  execFileSync(appBinary(), ["--capture"], { env: { ...desktop.env, XDG_ACTIVATION_TOKEN: token }, timeout: 30_000 });
  await eventually(async () => (await editorValue()) === word, `the editor to hold ${JSON.stringify(word)}`);
  await eventually(() => clipboard() === usersClipboard, "the clipboard given back after the capture");
  await clickButton(page, "Generate");
  await page.waitFor(pasteBackButton);
  return page.execute(`return document.querySelector('[data-testid="response-text"]').textContent;`);
}

// One round from a new window: a capture, "Generate", `paste` (the button or the keys), the rewrite
// in that window and the clipboard given back.
async function round(word, paste) {
  setClipboard(usersClipboard);
  const source = await notes(word);
  try {
    const rewrite = await captureAndRewrite(word);
    assert.equal(await page.execute(`return ${pasteBackButton}.title;`), "Replace the selection in Notes");
    await paste();
    const expected = sentence.replace(word, rewrite);
    await eventually(() => source.texts().at(-1) === expected, `the other window to hold ${JSON.stringify(expected)}`);
    assert.equal(focusedWindow()?.pid, source.pid, "the other window has the keyboard");
    assert.deepEqual(quorvelWindows(desktop), [], "our window is hidden");
    await eventually(() => clipboard() === usersClipboard, "the clipboard from before the capture");
  } finally {
    await source.close();
  }
}

// Ctrl+Enter, as the page hears it.
const pressKeys = () => page.execute(`window.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true }));`);

test('"Paste back" replaces the selected word in the other Wayland window and gives the clipboard back, and so does the next capture\'s', async () => {
  await round("quick", () => clickButton(page, "Paste back"));
  await round("brown", pressKeys);
});

test("a Wayland window that has closed gets nothing, nor does the one that took its place", async () => {
  setClipboard(usersClipboard);
  const bystander = await textWindow(["a bystander", "--print-text"]);
  const source = await notes("lazy");
  try {
    await captureAndRewrite("lazy");
    await source.close();
    await pressKeys();
    const failure = await page.waitFor(`document.querySelector('[data-testid="paste-back-failure"]')?.textContent`);
    assert.equal(failure, "Could not paste back: Notes has closed");
    await eventually(() => quorvelWindows(desktop).length === 1, "our window to come back with the reason");
    // "Generate" put the rewrite on the clipboard; the failed attempt gave the user's text back.
    await eventually(() => clipboard() === usersClipboard, "the clipboard from before the capture");
    await sleep(300);
    assert.deepEqual(bystander.texts(), [], "the bystander was typed into");
    desktop.redrawDecorations();
    await sleep(700);
    desktop.screenshot(path.join(screenshotDir, "wayland-paste-back-failure.png"));
  } finally {
    await source.close();
    await bystander.close();
  }
});
