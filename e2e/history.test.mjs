// The history screen in the real window against the local server: three rewrites made before are
// listed newest first, a search narrows them, "Copy" reaches the X clipboard, "Use again" fills the
// editor, and a confirmed "Delete" takes one away while the plan's count stays. Both themes are
// shot. One app start serves every step.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { screenshotDir, startDesktop } from "./support/desktop.mjs";
import { clickAt, clipboard, eventually, screenShown, screenshot, sleep, startSignedIn } from "./support/journey.mjs";
import { appServerPort, generate, startServer } from "./support/stand-in.mjs";

const email = "history@example.com";
// Oldest first, as they were made.
const made = [
  { message: "can we do lunch at noon on friday?", style: "casual" },
  {
    message:
      "The quarterly report is late again, because the numbers from the sales team came in two days after the " +
      "date we agreed on, and nobody told finance about the delay until this morning.",
    style: "professional",
  },
  { message: "our cat knocked the big plant over and now the carpet is a mess", style: "funny" },
];
let desktop;
let server;
let page;

const shot = (name, settleMs) => screenshot(desktop, page, path.join(screenshotDir, name), settleMs);
const entries = () =>
  page.execute(
    `return [...document.querySelectorAll('[data-testid="history-entry"]')].map((entry) => {
       const [message, rewrite] = entry.querySelectorAll("p");
       return { style: entry.querySelector("header span").textContent, message: message.textContent, rewrite: rewrite.textContent };
     });`,
  );
const entryCount = (count) => `document.querySelectorAll('[data-testid="history-entry"]').length === ${count}`;
// The button of the entry whose message starts with `start`.
const entryButton = (start, label) =>
  `(() => {
     const entry = [...document.querySelectorAll('[data-testid="history-entry"]')]
       .find((entry) => entry.querySelector("p").textContent.startsWith(${JSON.stringify(start)}));
     return entry && [...entry.querySelectorAll("button")].find((button) => button.textContent.trim() === ${JSON.stringify(label)});
   })()`;
// Focus as the keyboard gives it, so that the ring shows.
async function focusEntryButton(start, label) {
  await page.execute(`const button = ${entryButton(start, label)}; if (!button) throw new Error("no such button"); button.focus();`);
  desktop.x("xdotool", ["key", "shift+Tab", "Tab"]);
  await page.waitFor(`document.activeElement === ${entryButton(start, label)}`);
}
const text = (selector) => page.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);
const totalsLoaded = `document.querySelectorAll('[data-testid="pulse-bar"]').length === 0 && document.querySelector('[data-testid="plan-used"]') !== null`;

async function openHistory() {
  await clickAt(desktop, page, `a[aria-label="Settings"]`);
  await page.waitFor(`${screenShown("settings")} && ${totalsLoaded}`);
  const figures = { totals: await text(`[data-testid="history-totals"]`), used: await text(`[data-testid="plan-used"]`) };
  await clickAt(desktop, page, `a[href="/history"]`);
  await page.waitFor(`${screenShown("history")} && document.querySelector('[data-testid="history-loading"]') === null`);
  return figures;
}

before(async () => {
  server = await startServer({ port: appServerPort });
  desktop = await startDesktop();
  mkdirSync(screenshotDir, { recursive: true });
  let session;
  ({ page, session } = await startSignedIn(desktop, server, { email, full_name: "His Tory" }));
  for (const rewrite of made) {
    assert.equal((await generate(server, session, { ...rewrite, fact_check: false })).status, 200);
  }
});

after(async () => {
  await page?.delete();
  await desktop?.stop();
  await server?.stop();
});

test("the Total Messages card opens the three rewrites made before, newest first", async () => {
  const figures = await openHistory();
  assert.match(figures.totals, /^Total Messages3Total Tokens/);
  assert.equal(figures.used, "3 / 50");
  await page.waitFor(entryCount(3));
  const shown = await entries();
  assert.deepEqual(
    shown.map(({ style, message }) => ({ style, message })),
    [
      { style: "😂 Funny", message: made[2].message },
      { style: "💼 Professional", message: made[1].message },
      { style: "🙂 Casual", message: made[0].message },
    ],
  );
  const rows = server.query("SELECT message, generated_text FROM messages ORDER BY id DESC");
  assert.deepEqual(
    shown.map(({ rewrite }) => rewrite),
    rows.map((row) => row.generated_text),
  );
  await shot("history-light.png", 1500);

  // The long one shows two lines until it is opened.
  await focusEntryButton("The quarterly", "More");
  desktop.x("xdotool", ["key", "Return"]);
  await page.waitFor(`${entryButton("The quarterly", "Less")} !== undefined`);
  await shot("history-expanded.png");
  desktop.x("xdotool", ["key", "Return"]);
  await page.waitFor(`${entryButton("The quarterly", "More")} !== undefined`);
});

test("a search narrows the list to the rewrites with those words", async () => {
  await clickAt(desktop, page, `input[type="search"]`);
  desktop.x("xdotool", ["type", "--delay", "30", "CARPET"]);
  await page.waitFor(entryCount(1));
  assert.equal((await entries())[0].message, made[2].message);
  await shot("history-search.png");
  desktop.x("xdotool", ["type", "--delay", "30", " nowhere"]);
  await page.waitFor(`document.body.textContent.includes("No rewrites match your search")`);
  desktop.x("xdotool", ["key", "ctrl+a", "BackSpace"]);
  await page.waitFor(entryCount(3));
});

test("Copy puts the rewrite on the X clipboard", async () => {
  const [, professional] = await entries();
  await focusEntryButton("The quarterly", "Copy");
  desktop.x("xdotool", ["key", "Return"]);
  await eventually(() => clipboard(desktop) === professional.rewrite, "the rewrite on the clipboard");
  await page.waitFor(`${entryButton("The quarterly", "Copied")} !== undefined`);
});

test("Use again puts the message into the editor with its style", async () => {
  await page.execute(`${entryButton("our cat", "Use again")}.click();`);
  await page.waitFor(screenShown("composer"));
  await page.waitFor(`document.querySelector("textarea").value === ${JSON.stringify(made[2].message)}`);
  assert.match(await text(`[aria-label="Writing style"]`), /😂 Funny/);
});

test("a confirmed Delete takes one rewrite away; Total Messages goes down, Messages used stays", async () => {
  await openHistory();
  await page.waitFor(entryCount(3));
  await focusEntryButton("can we do lunch", "Delete");
  await shot("history-focus.png");
  desktop.x("xdotool", ["key", "Return"]);
  await page.waitFor(`document.querySelector('[role="alertdialog"]') !== null`);
  await shot("history-delete-dialog.png");
  // Cancel has the focus first; the next key goes to Delete.
  assert.equal(await page.execute(`return document.activeElement.textContent.trim();`), "Cancel");
  desktop.x("xdotool", ["key", "Tab", "Return"]);
  await page.waitFor(`document.querySelector('[role="alertdialog"]') === null && ${entryCount(2)}`);
  assert.deepEqual(
    (await entries()).map(({ message }) => message),
    [made[2].message, made[1].message],
  );

  await clickAt(desktop, page, `a[href="/settings"]`);
  await page.waitFor(`${screenShown("settings")} && ${totalsLoaded}`);
  await page.waitFor(`document.querySelector('[data-testid="history-totals"]').textContent.startsWith("Total Messages2")`);
  assert.equal(await text(`[data-testid="plan-used"]`), "3 / 50");
});

test("the dark theme", async () => {
  await page.reload(`localStorage.setItem("quorvel-theme", "dark")`);
  await page.waitFor(`document.documentElement.classList.contains("dark") && ${screenShown("settings")}`);
  await clickAt(desktop, page, `a[href="/history"]`);
  await page.waitFor(`document.documentElement.classList.contains("dark") && ${screenShown("history")} && ${entryCount(2)}`);
  await shot("history-dark.png", 1500);
  await page.execute(`${entryButton("our cat", "Delete")}.click();`);
  await page.waitFor(`document.querySelector('[role="alertdialog"]') !== null`);
  await shot("history-delete-dialog-dark.png");
  desktop.x("xdotool", ["key", "Escape"]);
  await page.waitFor(`document.querySelector('[role="alertdialog"]') === null`);
  await sleep(200);
  assert.equal(await page.execute(`return document.querySelectorAll('[data-testid="history-entry"]').length;`), 2);

  // A fresh page with the server holding its answers shows the placeholders.
  server.pause();
  try {
    await page.reload();
    await page.waitFor(`${screenShown("history")} && document.querySelector('[data-testid="history-loading"]') !== null`);
    await shot("history-loading-dark.png");
  } finally {
    server.resume();
  }
  await page.waitFor(entryCount(2), { timeoutMs: 20_000 });
  await page.reload(`localStorage.removeItem("quorvel-theme")`);
});
