// Own styles and the review of a rewrite in the real window against the local server, whose
// rewrites come from a chat endpoint this file plays: a style made in the dialog, chosen and
// sent (the server keeps its base style, the model's prompt carries its instructions), edited
// and deleted; then a review where two changes are turned down and the X clipboard holds exactly
// what is left. Both themes are shot. One app start serves every step.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { screenshotDir, startDesktop } from "./support/desktop.mjs";
import {
  clickAt as clickAtOn,
  clickButton as clickButtonOn,
  clipboard as clipboardOf,
  eventually,
  screenShown,
  screenshot as screenshotOf,
  sleep,
  startSignedIn,
  storedSettings,
} from "./support/journey.mjs";
import { appServerPort, fakeServer, startServer } from "./support/stand-in.mjs";

const email = "own.styles@example.com";
const reviewMessage = "hey team, we gotta ship it";
const reviewRewrite = "Hello team, we must ship it today.";
let desktop;
let server;
let model;
let page;

// The model: a known rewrite for the review's message, a plain one for anything else.
function modelAnswer({ body }) {
  const turn = JSON.parse(JSON.parse(body).messages[1].content);
  const answer =
    turn.message === reviewMessage
      ? {
          generatedText: reviewRewrite,
          words: [
            { previousWord: "hey", improvement: "A greeting that suits work mail." },
            { previousWord: "gotta", improvement: "Plainer and more formal." },
          ],
          userStyle: "Short and casual.",
          factCheck: "",
        }
      : { generatedText: `${turn.message} Thanks.`, words: [], userStyle: "Brief.", factCheck: "" };
  return { text: JSON.stringify({ choices: [{ message: { role: "assistant", content: JSON.stringify(answer) } }] }) };
}

const lastPromptTurn = () => JSON.parse(JSON.parse(model.requests.at(-1).body).messages[1].content);
const clipboard = () => clipboardOf(desktop);
const clickButton = (label) => clickButtonOn(page, label);
const clickAt = (selector) => clickAtOn(desktop, page, selector);
const screenshot = (name, settleMs) => screenshotOf(desktop, page, path.join(screenshotDir, name), settleMs);
const pickerText = () => page.execute(`return document.querySelector('[aria-label="Writing style"]').textContent;`);
const menuItems = () => page.execute(`return [...document.querySelectorAll('[role="menuitem"]')].map((item) => item.textContent);`);

// Sets a field as typing would, so React sees the change.
function fill(selector, text) {
  return page.execute(
    `const field = document.querySelector(arguments[0]);
     if (!field) throw new Error("nothing matches " + arguments[0]);
     const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
       : field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(prototype, "value").set.call(field, arguments[1]);
     field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));`,
    [selector, text],
  );
}

const dialogField = (label) =>
  page.execute(
    `const label = [...document.querySelectorAll('[role="dialog"] label')].find((l) => l.textContent === arguments[0]);
     return label ? "#" + CSS.escape(label.htmlFor) : null;`,
    [label],
  );

async function openStyleList() {
  await clickAt('[aria-label="Writing style"]');
  await page.waitFor(`document.querySelectorAll('[role="menuitem"]').length >= 9`);
}

async function chooseFromList(label) {
  await openStyleList();
  await page.execute(
    `const item = [...document.querySelectorAll('[role="menuitem"]')].find((i) => i.textContent === arguments[0]);
     if (!item) throw new Error("no item " + arguments[0]);
     item.click();`,
    [label],
  );
  await page.waitFor(`document.querySelector('[role="menu"]') === null`);
}

async function fillDialog({ name, emoji, basedOn, instructions }) {
  await page.waitFor(`document.querySelector('[role="dialog"]') !== null`);
  if (name !== undefined) await fill(await dialogField("Name"), name);
  if (emoji !== undefined) await fill(await dialogField("Emoji"), emoji);
  if (basedOn !== undefined) await fill(await dialogField("Based on"), basedOn);
  if (instructions !== undefined) await fill(await dialogField("Instructions"), instructions);
}

async function saveDialog() {
  await clickButton("Save");
  await page.waitFor(`document.querySelector('[role="dialog"]') === null`);
}

async function rewriteOf(message) {
  await fill("textarea", message);
  const before = model.requests.length;
  await clickButton("Generate");
  await eventually(() => model.requests.length > before, "the model to be asked");
  const expected = `${message} Thanks.`;
  await page.waitFor(`document.querySelector('[data-testid="response-text"]')?.textContent === ${JSON.stringify(expected)}`);
}

before(async () => {
  model = await fakeServer(modelAnswer);
  server = await startServer({ port: appServerPort, args: ["--llm-url", `${model.url}/v1`, "--llm-model", "journey-model"] });
  desktop = await startDesktop();
  mkdirSync(screenshotDir, { recursive: true });
  ({ page } = await startSignedIn(desktop, server, { email, full_name: "Own Styles" }));
  await page.waitFor(`document.querySelector('[data-testid="character-ring"]') !== null`);
});

after(async () => {
  await page?.delete();
  await desktop?.stop();
  await server?.stop();
  await model?.stop();
});

test("an own style is made in the dialog, chosen and sent: the row has its base style, the prompt its instructions", async () => {
  await chooseFromList("🤑 Business");
  await chooseFromList("New style…");
  await page.waitFor(`document.activeElement === document.querySelector(${JSON.stringify(await dialogField("Name"))})`);
  assert.equal(await page.execute(`return document.querySelector('[role="dialog"] h2').textContent;`), "New style");
  assert.equal(await page.execute(`return document.querySelector(arguments[0]).value;`, [await dialogField("Based on")]), "business");

  // Nothing filled in, instructions too long: the messages say what to fix.
  await fillDialog({ instructions: "x".repeat(501) });
  await clickButton("Save");
  await page.waitFor(`document.querySelectorAll('[role="dialog"] [aria-invalid="true"]').length === 2`);
  await screenshot("own-style-dialog-errors.png");

  const instructions = "Short lines like our release notes, no exclamation marks.";
  await fillDialog({ name: "Release notes", emoji: "📝", instructions });
  await page.waitFor(`document.querySelectorAll('[role="dialog"] [aria-invalid="true"]').length === 0`);
  await screenshot("own-style-dialog.png");
  await saveDialog();
  assert.equal(await pickerText(), "📝 Release notes");

  await rewriteOf("We fixed the login bug");
  const turn = lastPromptTurn();
  assert.equal(turn.style, "business");
  assert.deepEqual(turn.userStyleWishes, { name: "Release notes", instructions });
  assert.deepEqual(server.query("SELECT style, message FROM messages ORDER BY id"), [
    { style: "business", message: "We fixed the login bug" },
  ]);

  // A second style, so the list shows own styles in the order made.
  await chooseFromList("New style…");
  await fillDialog({ name: "Calm", emoji: "🧘", basedOn: "neutral", instructions: "Calm and even, no urgency." });
  await saveDialog();
  await openStyleList();
  assert.deepEqual((await menuItems()).slice(8), ["📝 Release notes", "🧘 Calm", "Edit style…", "New style…"]);
  await screenshot("own-styles-list.png");
  desktop.x("xdotool", ["key", "Escape"]);
  await page.waitFor(`document.querySelector('[role="menu"]') === null`);
});

test("the chosen own style is edited, then deleted back to its base style", async () => {
  await chooseFromList("📝 Release notes");
  await chooseFromList("Edit style…");
  assert.equal(await page.execute(`return document.querySelector('[role="dialog"] h2').textContent;`), "Edit style");
  await fillDialog({ instructions: "Very short lines." });
  await saveDialog();
  await rewriteOf("We moved the meeting");
  assert.equal(lastPromptTurn().userStyleWishes.instructions, "Very short lines.");

  await chooseFromList("Edit style…");
  await clickButton("Delete");
  await page.waitFor(`document.querySelector('[role="dialog"]') === null`);
  assert.equal(await pickerText(), "🤑 Business");
  const stored = await eventually(() => {
    const state = storedSettings(desktop);
    return state.ownStyles.length === 1 && state;
  }, "the deletion to be stored");
  assert.deepEqual(stored.ownStyles.map((own) => own.name), ["Calm"]);
  assert.equal(stored.style, "business");
  assert.equal("ownStyleId" in stored, false);

  await rewriteOf("Back to plain business");
  assert.equal(lastPromptTurn().style, "business");
  assert.equal("userStyleWishes" in lastPromptTurn(), false);
  assert.deepEqual(server.query("SELECT style FROM messages ORDER BY id").map((row) => row.style), ["business", "business", "business"]);
});

const changeToggle = (n) => `[data-testid="review-changes"] > [data-testid="review-change"]:nth-of-type(${n})`;

async function reviewWithTwoRejected() {
  await clickButton("Review changes");
  await page.waitFor(`document.querySelectorAll('[data-testid="review-change"]').length === 3`);
  await clickAt(changeToggle(1));
  await clickAt(changeToggle(3));
  await page.waitFor(`document.querySelectorAll('[data-testid="review-change"][aria-pressed="false"]').length === 2`);
}

test("a review with two changes turned down leaves exactly the composed text on the X clipboard", async () => {
  await fill("textarea", reviewMessage);
  await clickButton("Generate");
  await page.waitFor(`document.querySelector('[data-testid="response-text"]')?.textContent === ${JSON.stringify(reviewRewrite)}`);
  await eventually(() => clipboard() === reviewRewrite, "the rewrite on the clipboard");

  await reviewWithTwoRejected();
  const composed = "hey team, we must ship it";
  assert.equal(await page.execute(`return document.querySelector('[data-testid="review-result"]').textContent;`), composed);
  await eventually(() => clipboard() === composed, "the composed text on the clipboard");

  // The keyboard reaches a change and shows why it was made, as the analysis does.
  // The pointer's card from the clicks opens after its delay; let it come and go first.
  desktop.x("xdotool", ["mousemove", "5", "5"]);
  await sleep(1200);
  await page.waitFor(`document.querySelector("[data-radix-popper-content-wrapper]") === null`, { timeoutMs: 5000 });
  await page.execute(`document.querySelector(arguments[0]).focus();`, [changeToggle(2)]);
  await page.waitFor(
    `[...document.querySelectorAll("[data-radix-popper-content-wrapper]")].some((card) => card.textContent === "Plainer and more formal.")`,
    { timeoutMs: 5000 },
  );
  await screenshot("review.png");
  assert.equal(await page.execute(`return document.querySelectorAll("[data-radix-popper-content-wrapper]").length;`), 1);
  await page.execute(`document.activeElement.blur();`);

  await clickButton("Done");
  await page.waitFor(`document.querySelector('[data-testid="response-text"]')?.textContent === ${JSON.stringify(composed)}`);
  assert.equal(clipboard(), composed);
});

test("the dark theme draws the style list with own styles, the dialog and the review", async () => {
  await page.reload(`localStorage.setItem("quorvel-theme", "dark")`);
  await page.waitFor(`document.documentElement.classList.contains("dark") && ${screenShown("composer")}`);
  await chooseFromList("🧘 Calm");
  await openStyleList();
  await screenshot("own-styles-list-dark.png");
  desktop.x("xdotool", ["key", "Escape"]);
  await page.waitFor(`document.querySelector('[role="menu"]') === null`);
  await chooseFromList("Edit style…");
  await screenshot("own-style-dialog-dark.png");
  await clickButton("Cancel");
  await page.waitFor(`document.querySelector('[role="dialog"]') === null`);

  await fill("textarea", reviewMessage);
  const asked = model.requests.length;
  await clickButton("Generate");
  await eventually(() => model.requests.length > asked, "the model to be asked");
  await page.waitFor(`document.querySelector('[data-testid="response-text"]')?.textContent === ${JSON.stringify(reviewRewrite)}`);
  await eventually(() => clipboard() === reviewRewrite, "the new rewrite on the clipboard");
  await reviewWithTwoRejected();
  await screenshot("review-dark.png");
  await page.reload(`localStorage.removeItem("quorvel-theme")`);
  await page.waitFor(`!document.documentElement.classList.contains("dark") && ${screenShown("composer")}`);
});
