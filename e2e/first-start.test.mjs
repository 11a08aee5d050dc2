// A new user's whole first start, in the real window against the local server: the walkthrough,
// sign-in with Google through the system browser (Chromium, headless, playing the person at the
// local sign-in page) and the loopback listener, a rewrite, the settings screen, sign-out back to
// the walkthrough, and a second sign-in with a magic link from the server's outbox.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { screenshotDir, startDesktop } from "./support/desktop.mjs";
import { clickAt, clickButton, eventually, recordingOpener, screenShown, screenshot, storedSettings } from "./support/journey.mjs";
import { appServerPort, readOutbox, startServer, withSignInTicket } from "./support/stand-in.mjs";

let desktop;
let server;
let page;
let browser;
let opener;

const shot = (name, settleMs) => screenshot(desktop, page, path.join(screenshotDir, name), settleMs);
const progress = () => page.execute(`return [...document.querySelectorAll("span, p, div")].find((e) => / of 8$/.test(e.textContent) && e.children.length === 0)?.textContent ?? null;`);
const storedEmail = () =>
  page.execute(`const s = localStorage.getItem("CustomApp"); return s ? JSON.parse(s).user?.email ?? null : null;`);

before(async () => {
  server = await startServer({ port: appServerPort });
  opener = recordingOpener();
  desktop = await startDesktop({ extraEnv: opener.env });
  mkdirSync(screenshotDir, { recursive: true });
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  page = await desktop.launch();
});

after(async () => {
  await page?.delete();
  await browser?.close();
  await desktop?.stop();
  await server?.stop();
  opener?.remove();
});

// A PNG's width and height, from its header.
function pngSize(png) {
  assert.equal(png.subarray(0, 8).toString("latin1"), "\x89PNG\r\n\x1a\n", "not a PNG");
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

const colours = (file) => Number(execFileSync("identify", ["-format", "%k", file]).toString());

// Pixels of `a` more than a little off from `b` (ImageMagick prints the count on standard error).
function differingPixels(a, b) {
  const result = spawnSync("compare", ["-metric", "AE", "-fuzz", "10%", a, b, "null:"]);
  return Number(String(result.stderr).trim());
}

test("WebDriver's screenshots of the idle first screen answer with pictures of the window and of an element", async () => {
  await page.waitFor(screenShown("onboarding"));
  await new Promise((resolve) => setTimeout(resolve, 2500)); // nothing moves on the page any more
  const rect = await page.windowRect();
  const file = path.join(screenshotDir, "first-start-webdriver.png");
  const png = await page.screenshot();
  writeFileSync(file, png);
  assert.deepEqual(pngSize(png), { width: rect.width, height: rect.height });
  assert.ok(colours(file) > 100, `${colours(file)} colours: blank`);
  // The very picture a user sees on the screen.
  const onScreen = path.join(screenshotDir, "first-start-webdriver-screen.png");
  desktop.screenshot(onScreen, rect);
  assert.ok(differingPixels(file, onScreen) < (rect.width * rect.height) / 100, "unlike what the screen shows");

  const button = await page.findElement(`[data-screen="onboarding"] button:last-of-type`);
  const box = await page.execute(`const r = arguments[0].getBoundingClientRect(); return [arguments[0].textContent, Math.round(r.width), Math.round(r.height)];`, [
    { "element-6066-11e4-a52e-4f735466cecf": button },
  ]);
  const buttonFile = path.join(screenshotDir, "first-start-webdriver-button.png");
  const buttonPng = await page.elementScreenshot(button);
  writeFileSync(buttonFile, buttonPng);
  assert.equal(box[0], "Continue");
  assert.deepEqual(pngSize(buttonPng), { width: box[1], height: box[2] });
  assert.ok(colours(buttonFile) > 10, `${colours(buttonFile)} colours: blank`);
});

test("the walkthrough: Continue seven times, Done, the confetti, then the sign-in screen", async () => {
  await page.waitFor(screenShown("onboarding"));
  assert.equal(await progress(), "1 of 8");
  await shot("first-start-welcome.png", 2500);
  for (let step = 2; step <= 8; step++) {
    await clickButton(page, "Continue");
    await eventually(async () => (await progress()) === `${step} of 8`, `step ${step}`);
    if (step === 2 || step === 3) await shot(`first-start-step-${step}.png`, 1500);
  }
  await shot("first-start-done.png", 1500);
  await clickButton(page, "Done");
  await page.waitFor(`document.querySelector('[data-testid="confetti"]') !== null`, { timeoutMs: 3000 });
  await page.waitFor(screenShown("login"));
  await shot("first-start-confetti.png", 300);
  await page.waitFor(`document.querySelector('[data-testid="confetti"]') === null`, { timeoutMs: 10_000 });
  await eventually(() => storedSettings(desktop).onboardingComplete === true, "onboardingComplete in main.data");
  await shot("first-start-login.png");
});

test("Google: the browser signs in at the local page, the loopback listener brings the code back, the composer opens", async () => {
  // The port arrives after the screen does; a press before it does nothing.
  await page.waitFor(`document.querySelector('[data-screen="login"]') !== null`);
  await new Promise((resolve) => setTimeout(resolve, 500));
  await clickButton(page, "Google");
  const [address] = await eventually(() => opener.opened().length === 1 && opener.opened(), "the sign-in address at the opener");
  const authorize = new URL(address);
  assert.equal(authorize.pathname, "/auth/v1/authorize");
  assert.equal(authorize.searchParams.get("provider"), "google");
  assert.match(authorize.searchParams.get("redirect_to"), /^http:\/\/localhost:\d+$/);

  const tab = await browser.newPage();
  // The test build's own data folder is not this server's: the ticket the app adds is the journey's to add.
  await tab.goto(withSignInTicket(address));
  await tab.fill("#email", "new.user@example.com");
  await tab.fill("#full_name", "New User");
  await Promise.all([tab.waitForURL(/^http:\/\/localhost:\d+\//), tab.click("button[type=submit]")]);
  await tab.close();

  await page.waitFor(screenShown("composer"), { timeoutMs: 20_000 });
  assert.equal(await storedEmail(), "new.user@example.com");
  await shot("first-start-composer.png", 1500);
});

test("a rewrite, the settings screen, and Log out back to the walkthrough", async () => {
  await page.execute(`document.querySelector("textarea").focus();`);
  desktop.x("xdotool", ["type", "--delay", "10", "thx for the help, see u tmrw"]);
  await page.waitFor(`document.querySelector("textarea").value === "thx for the help, see u tmrw"`);
  await clickButton(page, "Generate");
  await page.waitFor(`document.querySelector('[data-testid="response-text"]') !== null`);

  await clickAt(desktop, page, `a[aria-label="Settings"]`);
  await page.waitFor(`${screenShown("settings")} && document.querySelectorAll('[data-testid="pulse-bar"]').length === 0`);
  assert.equal(await page.execute(`return document.querySelector('[data-testid="profile-email"]').textContent;`), "new.user@example.com");
  assert.match(await page.execute(`return document.querySelector('[data-testid="history-totals"]').textContent;`), /^Total Messages1Total Tokens\d+$/);
  await clickButton(page, "Log out");
  await page.waitFor(screenShown("onboarding"));
  assert.equal(await progress(), "1 of 8");
  assert.equal(await storedEmail(), null);
});

test("a magic link from the outbox signs in a second time", async () => {
  await clickButton(page, "Skip");
  await page.waitFor(screenShown("login"));
  await new Promise((resolve) => setTimeout(resolve, 500));
  await clickAt(desktop, page, `input[placeholder="Email"]`);
  desktop.x("xdotool", ["type", "--delay", "10", "new.user@example.com"]);
  await page.waitFor(`document.querySelector('input[placeholder="Email"]').value === "new.user@example.com"`);
  desktop.x("xdotool", ["key", "Return"]);
  await page.waitFor(`document.body.textContent.includes("Check your email for the login link!")`);
  await shot("first-start-magic-link-sent.png", 1500);

  const outbox = await readOutbox(server);
  const mail = outbox.filter((entry) => entry.to === "new.user@example.com").at(-1);
  assert.ok(mail, "no mail in the outbox");
  const tab = await browser.newPage();
  await Promise.all([tab.waitForURL(/^http:\/\/localhost:\d+\//), tab.goto(mail.link)]);
  await tab.close();

  await page.waitFor(screenShown("composer"), { timeoutMs: 20_000 });
  assert.equal(await storedEmail(), "new.user@example.com");
});
