// A rewrite in the real window as a slow model writes it: part of it on the card before the model
// has finished, then all of it on the card and the X clipboard; "Stop" midway closes the model's
// request and leaves the clipboard, the usage and the history as they were; an error in the middle
// of the stream is the panel's error. Both themes are shot while the text grows.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { screenshotDir, startDesktop } from "./support/desktop.mjs";
import {
  clickButton as clickButtonOn,
  clipboard as clipboardOf,
  eventually,
  screenShown,
  screenshot as screenshotOf,
  setClipboard,
  startSignedIn,
} from "./support/journey.mjs";
import { answerChunks, appServerPort, startServer, streamingModel } from "./support/stand-in.mjs";

const rewriteFor = (message) => `${message.replace(/gotta/, "have to")}, and I will send the notes to everyone on the team afterwards. Thanks!`;
let desktop;
let server;
let model;
let page;
// How the model streams the next answer: milliseconds between chunks, and what ends it.
let pace = { gap: 120, end: "done" };

function script(seen) {
  const turn = JSON.parse(seen.body.messages[1].content);
  const answer = { generatedText: rewriteFor(turn.message), words: [{ previousWord: "gotta", improvement: "Plainer." }], userStyle: "Brief.", factCheck: "" };
  const chunks = answerChunks(answer, { size: 3, gap: pace.gap, usage: 31 });
  if (pace.end === "error") return { chunks: [...chunks.slice(0, 30), 'error: {"message":"The model crashed","type":"server_error"}\n\n'] };
  return { chunks };
}

const clickButton = (label) => clickButtonOn(page, label);
const screenshot = (name, settleMs = 100) => screenshotOf(desktop, page, path.join(screenshotDir, name), settleMs);
const cardText = () => page.execute(`return document.querySelector('[data-testid="response-text"]')?.textContent ?? "";`);
const historyCount = () => server.query("SELECT count(*) AS n FROM messages")[0].n;

function fill(text) {
  return page.execute(
    `const field = document.querySelector("textarea");
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(field, arguments[0]);
     field.dispatchEvent(new Event("input", { bubbles: true }));`,
    [text],
  );
}

// Starts a rewrite and waits until part of it is on the card while the model is still writing.
async function startAndWaitForPart(message) {
  await fill(message);
  const before = model.requests.length;
  await clickButton("Generate");
  await eventually(() => model.requests.length > before, "the model to be asked");
  const seen = model.requests.at(-1);
  await page.waitFor(`(document.querySelector('[data-testid="response-text"]')?.textContent ?? "").length > 12 && document.querySelector('[data-testid="writing"]') !== null`);
  return seen;
}

before(async () => {
  model = await streamingModel(script);
  server = await startServer({ port: appServerPort, args: ["--llm-url", `${model.url}/v1`, "--llm-model", "slow-model"] });
  desktop = await startDesktop();
  mkdirSync(screenshotDir, { recursive: true });
  ({ page } = await startSignedIn(desktop, server, { email: "streaming@example.com", full_name: "Stream Reader" }));
  await page.waitFor(`document.querySelector('[data-testid="character-ring"]') !== null`);
});

after(async () => {
  await page?.delete();
  await desktop?.stop();
  await server?.stop();
  await model?.stop();
});

test("the rewrite grows on the card as the model writes it, then all of it is on the card and the clipboard", async () => {
  setClipboard(desktop, "held before");
  const message = "we gotta meet tomorrow at nine";
  const seen = await startAndWaitForPart(message);
  const part = await cardText();
  await screenshot("streaming-part.png");
  assert.equal(seen.closedAt, undefined, "the model had finished already");
  assert.ok(rewriteFor(message).startsWith(part) && part.length < rewriteFor(message).length, part);
  assert.equal(await page.execute(`return document.body.innerText.includes("Copied");`), false);
  assert.equal(clipboardOf(desktop), "held before");

  await page.waitFor(`[...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Copied")`, 20_000);
  assert.equal(await cardText(), rewriteFor(message));
  await eventually(() => clipboardOf(desktop) === rewriteFor(message), "the whole rewrite on the clipboard");
  assert.equal(await page.execute(`return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Not helpful?");`), true);
  await screenshot("streaming-whole.png", 700);
  assert.deepEqual(server.query("SELECT generated_text, tokens_used FROM messages"), [{ generated_text: rewriteFor(message), tokens_used: 31 }]);
});

test("Stop midway closes the model's request within a second; the clipboard, usage and history stay", async () => {
  pace = { gap: 400, end: "done" };
  const clipboardBefore = clipboardOf(desktop);
  const rowsBefore = historyCount();
  const seen = await startAndWaitForPart("please gotta check the stop button");
  const stoppedAt = Date.now();
  await clickButton("Stop");
  await eventually(() => seen.closedAt !== undefined, "the model's request to be closed", 3000);
  assert.equal(seen.finished, false);
  assert.ok(seen.closedAt - stoppedAt < 1000, `closed ${seen.closedAt - stoppedAt} ms after Stop`);
  await page.waitFor(`document.querySelector('[data-testid="writing"]')?.textContent === "Stopped"`);
  const kept = await cardText();
  assert.ok(kept.length > 12 && rewriteFor("please gotta check the stop button").startsWith(kept), kept);
  await screenshot("streaming-stopped.png");
  assert.equal(clipboardOf(desktop), clipboardBefore);
  // The plan's usage is the count of these rows, so it stays too.
  assert.equal(historyCount(), rowsBefore);
});

test("an error in the middle of the stream is the panel's error", async () => {
  pace = { gap: 30, end: "error" };
  // The stored rewrite would stay on view over the error; the app shows it again after a reload, and it is let go.
  await page.reload(`void 0`);
  await page.waitFor(`document.querySelector('[title="Forget this response"]') !== null`);
  await page.execute(`document.querySelector('[title="Forget this response"]').click();`);
  await page.waitFor(`document.querySelector('[data-testid="response-card"]') === null`);
  await fill("this one gotta fail halfway");
  await clickButton("Generate");
  await page.waitFor(`document.querySelector('[data-testid="error-message"]') !== null`, 20_000);
  assert.match(await page.execute(`return document.querySelector('[data-testid="error-message"]').textContent;`), /The model crashed/);
  await screenshot("streaming-error.png");
});

test("the dark theme draws the growing card", async () => {
  pace = { gap: 150, end: "done" };
  await page.reload(`localStorage.setItem("quorvel-theme", "dark")`);
  await page.waitFor(`document.documentElement.classList.contains("dark") && ${screenShown("composer")}`);
  await startAndWaitForPart("dark mode gotta look right too");
  await screenshot("streaming-part-dark.png");
  await page.waitFor(`[...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Copied")`, 20_000);
  await screenshot("streaming-whole-dark.png", 700);
  await page.reload(`localStorage.removeItem("quorvel-theme")`);
});
