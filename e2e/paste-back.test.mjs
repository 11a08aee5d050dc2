// Paste back in the real window against the local server: one word of a sentence is selected in
// another X client, captured and rewritten; "Paste back" (or Ctrl+Enter) hides our window, gives
// that client the keyboard back and pastes the rewrite over the word, and the X clipboard then
// holds what it held before the capture; the next capture, from a new window, does the same. A
// source that has closed gets nothing, and nobody else does either; a terminal gets Ctrl+Shift+V. One app start serves every step.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { appBinary, screenshotDir, startDesktop } from "./support/desktop.mjs";
import {
  clickAt as clickAtOn,
  clickButton as clickButtonOn,
  clipboard as clipboardOf,
  eventually,
  screenshot as screenshotOf,
  setClipboard as setClipboardOf,
  sleep,
  startSignedIn,
  visibleQuorvel as visibleOn,
} from "./support/journey.mjs";
import { appServerPort, startServer } from "./support/stand-in.mjs";

const fixtures = path.dirname(appBinary());
const sentence = "The quick brown fox jumps over the lazy dog";
// The word each case selects and rewrites: a different one each time, so that the editor shows
// when a capture has happened.
const words = {
  quick: { start: 4, end: 9 },
  brown: { start: 10, end: 15 },
  fox: { start: 16, end: 19 },
  lazy: { start: 35, end: 39 },
  dog: { start: 40, end: 43 },
};
const usersClipboard = "the user's own clipboard text";
let desktop;
let server;
let page;

const editorValue = () => page.execute(`return document.querySelector("textarea").value;`);
const clipboard = () => clipboardOf(desktop);
const setClipboard = (text) => setClipboardOf(desktop, text);
const visibleQuorvel = () => visibleOn(desktop);
const focusedWindow = () => desktop.x("xdotool", ["getwindowfocus"]).trim();
// The pointer out of the way, so that no hover look shows.
const screenshot = (name) => {
  desktop.x("xdotool", ["mousemove", "5", "5"]);
  return screenshotOf(desktop, page, path.join(screenshotDir, name));
};
const pasteBackButton = `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Paste back")`;
const failureLine = `document.querySelector('[data-testid="paste-back-failure"]')?.textContent`;

before(async () => {
  server = await startServer({ port: appServerPort });
  desktop = await startDesktop();
  mkdirSync(screenshotDir, { recursive: true });
  ({ page } = await startSignedIn(desktop, server, { email: "paste-back@example.com", full_name: "Paste Back" }));
});

after(async () => {
  await page?.delete();
  await desktop?.stop();
  await server?.stop();
});

// A program of ours on the test display whose window has the keyboard, with what it prints.
async function startProgram(name, args, title) {
  const child = spawn(path.join(fixtures, name), args, { env: desktop.env, stdio: ["ignore", "pipe", "ignore"] });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const id = await eventually(() => {
    try {
      return desktop.x("xdotool", ["search", "--onlyvisible", "--pid", String(child.pid), "--name", `^${title}$`]).trim();
    } catch {
      return "";
    }
  }, `the window "${title}"`);
  desktop.x("xdotool", ["windowfocus", "--sync", id]);
  return {
    id,
    lines: (prefix) =>
      output
        .split("\n")
        .filter((line) => line.startsWith(prefix))
        .map((line) => line.slice(prefix.length)),
    close: async () => {
      if (child.exitCode === null) child.kill();
      await exited;
    },
  };
}

const textWindow = (word) =>
  startProgram("quorvel-e2e-text-window", [sentence, `--select=${word.start}:${word.end}`, "--class=Notes", "--print-text"], "Other application");

// Shortcut, then "Generate": the rewrite of the captured text on the card.
async function captureAndRewrite(expected) {
  // Right after a reload the new page may not hold the shortcut yet; a press that started no
  // capture is safe to repeat.
  for (let press = 1; ; press++) {
    // After a paste back our window is hidden, and the capture has to bring it up by itself: a
    // hidden page that nothing else wakes must still run it (so nothing here asks the page until
    // the window is back).
    const hidden = visibleQuorvel().length === 0;
    desktop.x("xdotool", ["key", "shift+ctrl+i"]);
    if (hidden) await eventually(() => visibleQuorvel().length === 1, "the capture to bring our window up", 5000);
    try {
      await eventually(async () => (await editorValue()) === expected, `the editor to hold ${JSON.stringify(expected)}`, 3000);
      break;
    } catch (error) {
      if (press === 3) throw error;
    }
  }
  await eventually(() => clipboard() === usersClipboard, "the clipboard given back after the capture");
  await clickButtonOn(page, "Generate");
  // The button is offered only for the rewrite of this capture's text.
  await page.waitFor(pasteBackButton);
  const rewrite = await page.execute(`return document.querySelector('[data-testid="response-text"]').textContent;`);
  assert.notEqual(rewrite, "Error?");
  return rewrite;
}

async function pastedIntoTheSource(source, word, rewrite) {
  const expected = sentence.slice(0, word.start) + rewrite + sentence.slice(word.end);
  await eventually(() => source.lines("text: ").at(-1) === expected, `the other application to hold ${JSON.stringify(expected)}`);
  assert.equal(focusedWindow(), source.id, "the other application has the keyboard");
  assert.deepEqual(visibleQuorvel(), [], "our window is hidden");
  await eventually(() => clipboard() === usersClipboard, "the clipboard from before the capture");
}

// One round: a new text window, a capture from it, "Generate", then `paste` (the button or the
// keys) and the rewrite in that window with the clipboard given back.
async function round(word, paste, shot) {
  setClipboard(usersClipboard);
  const source = await textWindow(word);
  try {
    const rewrite = await captureAndRewrite(sentence.slice(word.start, word.end));
    assert.equal(await page.execute(`return ${pasteBackButton}.title;`), "Replace the selection in Notes");
    if (shot) await screenshot(shot);
    await paste();
    await pastedIntoTheSource(source, word, rewrite);
  } finally {
    await source.close();
  }
}

const pressButton = () => clickAtOn(desktop, page, '[data-testid="paste-back"] button');
const pressKeys = () => desktop.x("xdotool", ["key", "ctrl+Return"]);

// Each later capture's paste back works like the first, whichever way each one is asked for.
test('"Paste back" replaces the selected word in the other application and gives the clipboard back, twice', async () => {
  await round(words.quick, pressButton, "paste-back-card.png");
  await round(words.brown, pressKeys);
});

test("Ctrl+Enter does the same, in the dark theme, and the button after it", async () => {
  await page.reload(`localStorage.setItem("quorvel-theme", "dark")`);
  await page.waitFor(`document.documentElement.classList.contains("dark")`);
  try {
    await round(words.fox, pressKeys, "paste-back-card-dark.png");
    await round(words.dog, pressButton);
  } finally {
    await page.reload(`localStorage.removeItem("quorvel-theme")`);
  }
});

test("a source that has closed gets nothing, nor does the window that took its place; the card says why", async () => {
  setClipboard(usersClipboard);
  const bystander = await startProgram("quorvel-e2e-text-window", ["a bystander", "--print-text"], "Other application");
  const source = await textWindow(words.lazy);
  try {
    const rewrite = await captureAndRewrite("lazy");
    await source.close();
    desktop.x("xdotool", ["windowfocus", "--sync", bystander.id]);
    await clickAtOn(desktop, page, '[data-testid="paste-back"] button');
    const failure = await page.waitFor(failureLine);
    assert.equal(failure, "Could not paste back: Notes has closed");
    await eventually(() => visibleQuorvel().length === 1, "our window to come back with the reason");
    await page.waitFor(`!(${pasteBackButton})`);
    assert.deepEqual(bystander.lines("text: "), [], "the bystander was typed into");
    assert.equal(await editorValue(), "lazy");
    // "Generate" put the rewrite on the clipboard; the failed attempt gave the user's text back.
    assert.notEqual(rewrite, usersClipboard);
    await eventually(() => clipboard() === usersClipboard, "the clipboard from before the capture");
    await screenshot("paste-back-failure.png");
  } finally {
    await source.close();
    await bystander.close();
  }
});

test("a terminal, known by its window class, gets Ctrl+Shift+V", async () => {
  setClipboard(usersClipboard);
  const terminal = await startProgram("quorvel-e2e-key-recorder", ["--class=kitty"], "Terminal");
  try {
    // A terminal copies nothing on Ctrl+C: the editor takes the clipboard's text as it is.
    const rewrite = await captureAndRewrite(usersClipboard);
    assert.equal(await page.execute(`return ${pasteBackButton}.title;`), "Replace the selection in kitty");
    await clickAtOn(desktop, page, '[data-testid="paste-back"] button');
    await eventually(() => terminal.lines("pasted: ").length === 1, "the terminal to paste");
    assert.deepEqual(terminal.lines("key: "), ["ctrl+c", "ctrl+shift+v"]);
    assert.deepEqual(terminal.lines("pasted: "), [rewrite]);
    await eventually(() => clipboard() === usersClipboard, "the clipboard from before the capture");
  } finally {
    await terminal.close();
  }
});

// The page's last requests as it goes (its "pagehide" handlers) still name their page: the web
// process never casts a page that WebKit has already dropped.
test("closing the app leaves the web process nothing to say about a page that has gone", async () => {
  const closing = page;
  page = undefined;
  await closing.delete();
  await eventually(() => visibleQuorvel().length === 0, "the app to close");
  await sleep(1000);
  const complaints = desktop
    .output()
    .split("\n")
    .filter((line) => /WebKitWebPage|WEBKIT_IS_WEB_PAGE/.test(line));
  assert.deepEqual(complaints, []);
});
