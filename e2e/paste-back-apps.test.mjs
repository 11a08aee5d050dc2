// Paste back into real programs on the test's X display: Chromium showing an editable page of
// ours, and LibreOffice Writer with a text document. Chromium reads the clipboard several times for
// one paste (the list of types, the text, and both again); Writer reads it over an X connection
// other than the one its window belongs to. Each must get the rewrite, the card must show no
// failure, and the clipboard must then hold what it held before the capture; so must it when the
// program has closed before "Paste back". One start of each program and of the app.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { chromiumTitle, selectInField, startChromium } from "./support/chromium.mjs";
import { screenshotDir, startDesktop } from "./support/desktop.mjs";
import {
  clickAt,
  clipboard as clipboardOf,
  eventually,
  setClipboard as setClipboardOf,
  sleep,
  startSignedIn,
  visibleQuorvel as visibleOn,
} from "./support/journey.mjs";
import { captureAndRewrite, failureLine, pasteBack, pasteBackButton, windowNamed } from "./support/paste-back.mjs";
import { appServerPort, startServer } from "./support/stand-in.mjs";

const sentence = "The quick brown fox jumps over the lazy dog";
const usersClipboard = "the user's own clipboard text";
// The programs take their time to start the first time, with a fresh profile.
const startLimit = 90_000;
let desktop;
let server;
let page;
const programs = [];

const clipboard = () => clipboardOf(desktop);
const setClipboard = (text) => setClipboardOf(desktop, text);
const focusedWindow = () => desktop.x("xdotool", ["getwindowfocus"]).trim();

before(async () => {
  server = await startServer({ port: appServerPort });
  desktop = await startDesktop();
  mkdirSync(screenshotDir, { recursive: true });
  ({ page } = await startSignedIn(desktop, server, { email: "paste-apps@example.com", full_name: "Paste Apps" }));
});

after(async () => {
  for (const program of programs) await program.stop();
  await page?.delete();
  await desktop?.stop();
  await server?.stop();
});

// Waits for `read()` to give `expected`; a time-out says what it gave last.
async function until(read, expected, what, timeoutMs) {
  let last;
  try {
    await eventually(async () => (last = await read()) === expected, what, timeoutMs);
  } catch {
    assert.fail(`timed out waiting for ${what}: expected ${JSON.stringify(expected)}, last ${JSON.stringify(last)}`);
  }
}

// A program of Debian's in a process group of its own (its launcher script and all it starts),
// with a folder of its own for its profile.
async function startProgram(command, args, title, folder) {
  const child = spawn(command, args, { env: desktop.env, stdio: "ignore", detached: true });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const program = {
    folder,
    stop: async () => {
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {
        // already gone
      }
      await exited;
      rmSync(folder, { recursive: true, force: true });
    },
  };
  programs.push(program);
  program.id = await eventually(() => windowNamed(desktop, title), `the window "${title}"`, startLimit);
  return program;
}

async function startChromiumWindow() {
  const chromium = await startChromium(desktop.env, sentence, { timeoutMs: startLimit });
  programs.push(chromium);
  chromium.id = await eventually(() => windowNamed(desktop, `${chromiumTitle} - Chromium`), "Chromium's window", startLimit);
  return chromium;
}

// Writer with a text document holding the sentence and a profile of its own.
async function startWriter() {
  const folder = mkdtempSync(path.join(tmpdir(), "quorvel-writer-"));
  const document = path.join(folder, "note.txt");
  writeFileSync(document, sentence);
  const args = ["--writer", "--norestore", "--nologo", `-env:UserInstallation=file://${path.join(folder, "profile")}`, document];
  return startProgram("soffice", args, "note.txt - LibreOffice Writer", folder);
}

// The shortcut over the word selected in the program, then "Generate".
const capture = (word, select) =>
  captureAndRewrite({ desktop, page, select, holds: (text) => text === word, what: JSON.stringify(word), clipboard, usersClipboard });

async function pasteBackHidden() {
  await pasteBack(desktop, page);
  assert.deepEqual(visibleOn(desktop), [], "our window stays hidden");
}

let chromium;

const selectInChromium = (word) => async () => {
  desktop.x("xdotool", ["windowfocus", "--sync", chromium.id]);
  await selectInField(chromium, word);
};

test("Chromium: the rewrite replaces the selected word in a page's text field and the clipboard comes back", { timeout: 180_000 }, async () => {
  setClipboard(usersClipboard);
  chromium = await startChromiumWindow();
  const rewrite = await capture("quick", selectInChromium("quick"));
  assert.equal(await page.execute(`return ${pasteBackButton}.title;`), "Replace the selection in Chromium");
  await pasteBackHidden();
  const expected = sentence.replace("quick", rewrite);
  await until(() => chromium.evaluate("field.value"), expected, "the page's field");
  assert.equal(focusedWindow(), chromium.id, "Chromium has the keyboard");
  await until(clipboard, usersClipboard, "the clipboard from before the capture");
  // Nothing came late for the old text.
  await sleep(500);
  assert.equal(await chromium.evaluate("field.value"), expected);
});

let writer;

test("LibreOffice Writer: the rewrite replaces the selected word in the document and the clipboard comes back", { timeout: 180_000 }, async () => {
  setClipboard(usersClipboard);
  writer = await startWriter();
  const select = async () => {
    desktop.x("xdotool", ["windowfocus", "--sync", writer.id]);
    // The last word of the document.
    desktop.x("xdotool", ["key", "--clearmodifiers", "ctrl+End", "ctrl+shift+Left"]);
    await sleep(200);
  };
  const rewrite = await capture("dog", select);
  assert.equal(await page.execute(`return ${pasteBackButton}.title;`), "Replace the selection in libreoffice-writer");
  await pasteBackHidden();
  await until(clipboard, usersClipboard, "the clipboard from before the capture");
  assert.equal(focusedWindow(), writer.id, "Writer has the keyboard");
  // What the document holds now, as Writer copies it.
  const expected = sentence.replace("dog", rewrite);
  desktop.x("xdotool", ["key", "--clearmodifiers", "ctrl+a", "ctrl+c"]);
  await until(() => clipboard().trim(), expected, "the document's text");
});

test("a program that closed after the capture gets nothing, and the clipboard comes back", { timeout: 180_000 }, async () => {
  setClipboard(usersClipboard);
  chromium ??= await startChromiumWindow();
  const rewrite = await capture("fox", selectInChromium("fox"));
  // "Generate" left the rewrite on the clipboard.
  assert.equal(clipboard(), rewrite);
  await chromium.stop();
  await eventually(() => windowNamed(desktop, `${chromiumTitle} - Chromium`) === "", "Chromium's window to go");
  await clickAt(desktop, page, '[data-testid="paste-back"] button');
  assert.equal(await page.waitFor(failureLine), "Could not paste back: Chromium has closed");
  await eventually(() => visibleOn(desktop).length === 1, "our window to come back with the reason");
  await until(clipboard, usersClipboard, "the clipboard from before the capture");
});
