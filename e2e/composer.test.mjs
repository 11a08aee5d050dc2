// The composer in the real window against the local server: a rewrite lands on the X clipboard
// and in the card, the analysis underlines the reported words and explains them on hover, the
// plan's message limit takes the form's place, and the global shortcut brings in the selection of
// another X client and gives the user's clipboard back. One app start serves every step.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { appBinary, screenshotDir, startDesktop } from "./support/desktop.mjs";
import {
  clickAt as clickAtOn,
  clickButton as clickButtonOn,
  clipboard as clipboardOf,
  eventually,
  otherApplication as otherApplicationOn,
  screenShown,
  screenshot as screenshotOf,
  setClipboard as setClipboardOf,
  sleep,
  startSignedIn,
  storedSettings,
  visibleQuorvel as visibleOn,
} from "./support/journey.mjs";
import { apiHeaders, appServerPort, generate, signIn, startServer } from "./support/stand-in.mjs";

const email = "composer@example.com";
const fixtures = path.dirname(appBinary());
let desktop;
let server;
let page;
let windowId;

const composer = screenShown("composer");
const editorValue = () => page.execute(`return document.querySelector("textarea").value;`);
const clipboard = () => clipboardOf(desktop);
const setClipboard = (text) => setClipboardOf(desktop, text);
const visibleQuorvel = () => visibleOn(desktop);
const clickButton = (label) => clickButtonOn(page, label);
const clickAt = (selector) => clickAtOn(desktop, page, selector);
const otherApplication = (text, ...options) => otherApplicationOn(desktop, text, ...options);
const screenshot = (name, settleMs) => screenshotOf(desktop, page, path.join(screenshotDir, name), settleMs);

before(async () => {
  server = await startServer({ port: appServerPort });
  desktop = await startDesktop();
  mkdirSync(screenshotDir, { recursive: true });
  ({ page, windowId } = await startSignedIn(desktop, server, { email, full_name: "Com Poser" }));
});

after(async () => {
  await page?.delete();
  await desktop?.stop();
  await server?.stop();
});

test("a typed message is rewritten: the card shows it and the X clipboard holds it", async () => {
  await page.waitFor(`document.querySelector('[data-testid="character-ring"]') !== null`);
  // The first paint after a load takes longest to reach the screen.
  await screenshot("composer-empty.png", 2500);

  desktop.x("xdotool", ["windowfocus", "--sync", windowId]);
  await page.execute(`document.querySelector("textarea").focus();`);
  const message = "hey team, i think we should use the new plan asap";
  desktop.x("xdotool", ["type", "--delay", "15", message]);
  await eventually(async () => (await editorValue()) === message, "the typed message");

  await clickAt('[aria-label="Writing style"]');
  // The eight styles and "New style…".
  await page.waitFor(`document.querySelectorAll('[role="menuitem"]').length === 9`);
  await screenshot("composer-styles.png", 2500);
  desktop.x("xdotool", ["key", "Escape"]);
  await page.waitFor(`document.querySelector('[role="menu"]') === null`);
  await clickButton("Add additional context");
  await page.waitFor(`document.activeElement?.placeholder === "Add additional context"`);
  await screenshot("composer-context.png");
  await page.execute(`document.querySelector('[aria-label="Close additional context"]').click();`);

  await clickButton("Generate");
  const rewritten = await page.waitFor(`document.querySelector('[data-testid="response-text"]')?.textContent`);
  assert.notEqual(rewritten, "Error?");
  assert.notEqual(rewritten, message);
  assert.equal(clipboard(), rewritten);
  await screenshot("composer-response.png");

  // The whole answer is kept for the next start.
  const stored = await eventually(() => {
    const state = storedSettings(desktop);
    return state.previousMessageData && state;
  }, "the stored answer");
  assert.equal(stored.previousMessageData.analysis.generatedText, rewritten);
  assert.equal(stored.previousResponse, rewritten);
});

test("\"Show analysis\" underlines the reported words and a rested pointer shows the explanation", async () => {
  const state = storedSettings(desktop);
  const words = state.previousMessageData.analysis.words;
  assert.ok(words.length > 0, "the server reported no improved words");

  await clickButton("Show analysis");
  await page.waitFor(`document.querySelector('[data-testid="analysis"]') !== null`);
  const marked = await page.execute(`return [...document.querySelectorAll('[data-testid="highlighted-message"] mark')].map((m) => m.textContent);`);
  assert.deepEqual(marked, words.map((word) => word.previousWord));
  assert.equal(await page.execute(`return document.querySelector('[data-testid="highlighted-message"]').textContent;`), state.message);
  assert.equal(
    await page.execute(`return getComputedStyle(document.querySelector('[data-testid="highlighted-message"] mark')).textDecorationLine;`),
    "underline",
  );

  // Rest the real pointer on the first underlined word, once the view has scrolled into sight.
  const rect = await page.windowRect();
  const wordCentre = () =>
    page.execute(`const r = document.querySelector('[data-testid="highlighted-message"] mark').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
  let box = await wordCentre();
  for (;;) {
    await sleep(150);
    const next = await wordCentre();
    if (next.x === box.x && next.y === box.y) break;
    box = next;
  }
  assert.ok(box.y < rect.height, "the analysis is out of sight");
  desktop.x("xdotool", ["mousemove", String(Math.round(rect.x + box.x)), String(Math.round(rect.y + box.y))]);
  const explanation = await page.waitFor(`document.querySelector("[data-radix-popper-content-wrapper]")?.textContent`, { timeoutMs: 5000 });
  assert.equal(explanation, words[0].improvement);
  await screenshot("composer-analysis-hover.png");

  desktop.x("xdotool", ["mousemove", "5", "5"]);
  await page.waitFor(`document.querySelector("[data-radix-popper-content-wrapper]") === null`, { timeoutMs: 5000 });
  await clickButton("Not helpful?");
  await page.waitFor(`document.activeElement?.placeholder === "Please input your feedback here"`);
  await screenshot("composer-not-helpful.png");
});

test("the dark theme draws the stored result and its analysis", async () => {
  await page.reload(`localStorage.setItem("quorvel-theme", "dark")`);
  await page.waitFor(`document.documentElement.classList.contains("dark") && document.querySelector('[data-testid="response-text"]') !== null`);
  await clickButton("Show analysis");
  await page.waitFor(`document.querySelector('[data-testid="analysis"]') !== null`);
  await screenshot("composer-dark.png");
  await page.reload(`localStorage.removeItem("quorvel-theme")`);
  await page.waitFor(`!document.documentElement.classList.contains("dark") && ${composer}`);
});

test("a refused rewrite shows the error panel; the plan's limit then takes the form's place", async () => {
  const { session } = await signIn(server, { email });
  const usage = async () =>
    (await (await fetch(`${server.url}/api/account/usage`, { headers: apiHeaders(session) })).json()).used_messages;
  // The stored result would keep the error panel out of sight.
  await clickButton("Copied");
  await page.waitFor(`document.querySelector('[data-testid="response-card"]') === null`);

  // Spend the whole plan from elsewhere: the window still believes a message is left.
  for (let used = await usage(); used < 50; used++) {
    const response = await generate(server, session, { message: `note ${used}`, style: "casual", fact_check: false });
    assert.equal(response.status, 200);
  }
  await clickButton("Generate");
  const panel = await page.waitFor(`document.querySelector('[role="alert"]')?.innerText`);
  assert.deepEqual(panel.split("\n").filter(Boolean), [
    "Could not generate response",
    "Please try again or contact support.",
    "Failed to generate response",
  ]);
  await screenshot("composer-error.png");

  // The usage is asked for again when the composer comes into view.
  await page.reload();
  await page.waitFor(`document.querySelector('[data-testid="limit-panel"]') !== null`);
  assert.equal(await usage(), 50);
  assert.equal(await page.execute(`return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Generate");`), false);
  await screenshot("composer-limit.png");
});

// The X input focus on our window (no window manager here to name an active window).
async function hasKeyboardFocus() {
  let focused = "";
  try {
    await eventually(() => (focused = desktop.x("xdotool", ["getwindowfocus"]).trim()) === windowId, "focus");
  } catch {
    assert.fail(`the keyboard focus is on ${focused}, not on Quorvel's window ${windowId}`);
  }
}

async function capture(expectedMessage) {
  desktop.x("xdotool", ["key", "shift+ctrl+i"]);
  await eventually(async () => (await editorValue()) === expectedMessage, `the editor to hold ${JSON.stringify(expectedMessage)}`);
}

test("the shortcut brings the selection of another application into the editor and gives the clipboard back", async () => {
  setClipboard("the user's own clipboard text");
  const selected = `Selected in another application ✓ ${Date.now()}`;
  const other = await otherApplication(selected);
  try {
    await capture(selected);
    await hasKeyboardFocus();
    assert.equal(await page.execute(`return document.hasFocus();`), true);
    await eventually(() => clipboard() === "the user's own clipboard text", "the clipboard to be given back");
    await screenshot("capture-selection.png");
  } finally {
    await other.close();
  }
});

test("a capture shows the window again after it was closed", async () => {
  setClipboard("clipboard before the hidden capture");
  desktop.x(path.join(fixtures, "quorvel-e2e-close-window"), [windowId]);
  await eventually(() => visibleQuorvel().length === 0, "the window to be hidden");

  const selected = `Taken while hidden ${Date.now()}`;
  const other = await otherApplication(selected);
  try {
    await capture(selected);
    await eventually(() => visibleQuorvel().length === 1, "the window to be shown");
    await hasKeyboardFocus();
    await eventually(() => clipboard() === "clipboard before the hidden capture", "the clipboard to be given back");
  } finally {
    await other.close();
  }
});

test("with nothing selected the editor takes the clipboard's text and the clipboard is unchanged", async () => {
  setClipboard("already on the clipboard");
  const other = await otherApplication("nothing of this is selected", "--unselected");
  try {
    await capture("already on the clipboard");
    assert.equal(clipboard(), "already on the clipboard");
    await screenshot("capture-nothing-selected.png");
  } finally {
    await other.close();
  }
});

test("`quorvel --capture`, as a key bound in the desktop's settings runs it, captures as the shortcut does", async () => {
  setClipboard("clipboard before the command");
  desktop.x(path.join(fixtures, "quorvel-e2e-close-window"), [windowId]);
  await eventually(() => visibleQuorvel().length === 0, "the window to be hidden");

  const selected = `Taken by the command ${Date.now()}`;
  const other = await otherApplication(selected);
  try {
    // A second start: it hands the capture to the running app and ends at once.
    desktop.x(appBinary(), ["--capture"]);
    await eventually(async () => (await editorValue()) === selected, `the editor to hold ${JSON.stringify(selected)}`);
    await eventually(() => visibleQuorvel().length === 1, "the window to be shown");
    await hasKeyboardFocus();
    await eventually(() => clipboard() === "clipboard before the command", "the clipboard to be given back");
  } finally {
    await other.close();
  }
});
