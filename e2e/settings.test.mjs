// The settings screen in the real window against the local server: the account's own figures,
// the placeholders while the server is slow, a shortcut recorded with real keys that the composer
// then registers, a report that reaches the server, the site pages handed to the system opener,
// both themes, and a sign-out back to the first start. One app start serves every step.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { screenshotDir, startDesktop } from "./support/desktop.mjs";
import {
  clickAt,
  clickButton,
  clipboard,
  eventually,
  recordingOpener,
  otherApplication,
  screenShown,
  screenshot,
  setClipboard,
  sleep,
  startSignedIn,
  storedSettings,
} from "./support/journey.mjs";
import { apiHeaders, appServerPort, generate, signIn, startServer } from "./support/stand-in.mjs";

const email = "settings@example.com";
let desktop;
let server;
let page;
let opener;

const shot = (name, settleMs) => screenshot(desktop, page, path.join(screenshotDir, name), settleMs);
const text = (selector) => page.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);
const pulseBars = () => page.execute(`return document.querySelectorAll('[data-testid="pulse-bar"]').length;`);
const shortcutField = `input[placeholder="Press keys..."]`;

async function openSettings() {
  await clickAt(desktop, page, `a[aria-label="Settings"]`);
  await page.waitFor(screenShown("settings"));
}

before(async () => {
  server = await startServer({ port: appServerPort });
  opener = recordingOpener();
  desktop = await startDesktop({ extraEnv: opener.env });
  mkdirSync(screenshotDir, { recursive: true });
  ({ page } = await startSignedIn(desktop, server, { email, full_name: "Set Tings" }));
});

after(async () => {
  await page?.delete();
  await desktop?.stop();
  await server?.stop();
  opener?.remove();
});

test("the avatar opens the screen with the account's own history and plan", async () => {
  // Some history, made from another device.
  const { client, session } = await signIn(server, { email });
  for (const message of ["hey team, quick update", "we should use the new plan asap", "thx for the help"]) {
    assert.equal((await generate(server, session, { message, style: "professional", fact_check: false })).status, 200);
  }
  const { data: rows } = await client.from("messages").select("id, tokens_used");
  const tokens = rows.reduce((sum, row) => sum + (row.tokens_used ?? 0), 0);
  const usage = await (await fetch(`${server.url}/api/account/usage`, { headers: apiHeaders(session) })).json();

  await openSettings();
  await page.waitFor(`document.querySelectorAll('[data-testid="pulse-bar"]').length === 0`);
  assert.equal(await text(`[data-testid="profile-name"]`), "Set Tings");
  assert.equal(await text(`[data-testid="profile-email"]`), email);
  const shownTokens = tokens < 1000 ? String(tokens) : `${(Math.floor((tokens + 50) / 100) / 10).toFixed(1)}k`;
  assert.equal(await text(`[data-testid="history-totals"]`), `Total Messages${rows.length}Total Tokens${shownTokens}`);
  assert.equal(await text(`[data-testid="plan-name"]`), usage.subscription_name);
  assert.equal(await text(`[data-testid="plan-used"]`), `${usage.used_messages} / ${usage.message_limit}`);
  assert.equal(await text(`[data-testid="plan-characters"]`), `${usage.char_limit} characters per message`);
  assert.equal(await page.execute(`return document.querySelector(arguments[0]).value;`, [shortcutField]), "Shift+Ctrl+I");
  await shot("settings-light.png", 1500);
});

test("while the server is slow the totals and the plan show their pulsing placeholders", async () => {
  await clickAt(desktop, page, `a[href="/"]`);
  await page.waitFor(screenShown("composer"));
  server.pause();
  try {
    await openSettings();
    // Earlier results are shown at once; a fresh page has none, so reload to meet the placeholders.
    await page.reload();
    await page.waitFor(`${screenShown("settings")} && document.querySelectorAll('[data-testid="pulse-bar"]').length === 6`);
    await shot("settings-placeholders.png");
  } finally {
    server.resume();
  }
  await page.waitFor(`document.querySelectorAll('[data-testid="pulse-bar"]').length === 0`, { timeoutMs: 20_000 });
});

test("Ctrl+Shift+K recorded with real keys is shown in the desktop's words and stored portably", async () => {
  await clickAt(desktop, page, shortcutField);
  await page.waitFor(`document.activeElement?.placeholder === "Press keys..." && document.activeElement.value === ""`);
  desktop.x("xdotool", ["key", "ctrl+shift+k"]);
  await page.waitFor(`document.querySelector(${JSON.stringify(shortcutField)}).value === "Ctrl+Shift+K"`);
  await eventually(() => storedSettings(desktop).shortcut === "CommandOrControl+Shift+K", "the stored shortcut");
  // Leaving the field keeps a shortcut that works.
  await clickAt(desktop, page, "h1");
  await sleep(300);
  assert.equal(await page.execute(`return document.querySelector(arguments[0]).value;`, [shortcutField]), "Ctrl+Shift+K");
});

test("a report reaches the server with the exact text", async () => {
  await clickButton(page, "Report an Issue");
  await page.waitFor(`document.activeElement?.placeholder === "Write your message here..."`);
  const report = `The ring is hard to see in the light theme (${Date.now()})`;
  desktop.x("xdotool", ["type", "--delay", "10", report]);
  await page.waitFor(`document.activeElement?.value === ${JSON.stringify(report)}`);
  await shot("settings-dialog.png");
  await clickButton(page, "Report Issue");
  await page.waitFor(`document.querySelector('[role="dialog"]') === null`);
  const stored = server.query("SELECT message FROM issue_reports").map((row) => row.message);
  assert.deepEqual(stored, [report]);
});

test("the plan, support and the site's pages go to the system opener", async () => {
  for (const label of ["Change Plan", "Contact Support", "Terms of Service", "Privacy Policy"]) await clickButton(page, label);
  await eventually(() => opener.opened().length === 4, "four addresses at the opener");
  assert.deepEqual(opener.opened(), [
    `${server.url}/settings`,
    "mailto:support@quorvel.test",
    `${server.url}/terms`,
    `${server.url}/privacy`,
  ]);
});

test("the dark theme", async () => {
  await page.reload(`localStorage.setItem("quorvel-theme", "dark")`);
  await page.waitFor(`document.documentElement.classList.contains("dark") && ${screenShown("settings")} && document.querySelectorAll('[data-testid="pulse-bar"]').length === 0`);
  await shot("settings-dark.png", 1500);
  await clickButton(page, "Report an Issue");
  await page.waitFor(`document.querySelector('[role="dialog"]') !== null`);
  await shot("settings-dialog-dark.png");
  desktop.x("xdotool", ["key", "Escape"]);
  await page.waitFor(`document.querySelector('[role="dialog"]') === null`);
  await page.reload(`localStorage.removeItem("quorvel-theme")`);
  await page.waitFor(`!document.documentElement.classList.contains("dark") && ${screenShown("settings")}`);
});

test("back in the composer the new shortcut captures a selection and the old one does nothing", async () => {
  await clickAt(desktop, page, `a[href="/"]`);
  await page.waitFor(screenShown("composer"));
  const editor = () => page.execute(`return document.querySelector("textarea").value;`);

  setClipboard(desktop, "kept by the user");
  const selected = `Taken with the new shortcut ${Date.now()}`;
  let other = await otherApplication(desktop, selected);
  try {
    desktop.x("xdotool", ["key", "ctrl+shift+k"]);
    await eventually(async () => (await editor()) === selected, "the selection in the editor");
    await eventually(() => clipboard(desktop) === "kept by the user", "the clipboard given back");
  } finally {
    await other.close();
  }

  other = await otherApplication(desktop, "not to be taken");
  try {
    desktop.x("xdotool", ["key", "shift+ctrl+i"]);
    await sleep(1500);
    assert.equal(await editor(), selected);
  } finally {
    await other.close();
  }
});

test("Log out returns to the walkthrough and main.data holds the defaults", async () => {
  await openSettings();
  await clickButton(page, "Log out");
  await page.waitFor(screenShown("onboarding"));
  await eventually(() => storedSettings(desktop).onboardingComplete === false, "the defaults in main.data");
  assert.deepEqual(storedSettings(desktop), {
    onboardingComplete: false,
    message: "",
    style: "professional",
    factCheck: false,
    additionalContext: "",
    feedback: "",
    previousResponse: "",
    shortcut: "Shift+CommandOrControl+I",
    ownStyles: [],
  });
  assert.equal(await page.execute(`return localStorage.getItem("CustomApp");`), null);
});
