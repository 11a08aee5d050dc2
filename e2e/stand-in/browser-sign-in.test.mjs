// A person signs in through the local page in a real browser and the code comes back to a
// loopback listener, the way the desktop app receives it.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { screenshotDir } from "../support/desktop.mjs";
import { authClient, fakeServer, startServer, withSignInTicket } from "../support/stand-in.mjs";

let server;
let browser;

before(async () => {
  server = await startServer();
  // Playwright gives it a fresh profile; the flags keep Chromium from reaching out to the network on its own.
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("sign in through the local page in Chromium; the code reaches the loopback listener and exchanges", async () => {
  const listener = await fakeServer(() => ({
    headers: { "Content-Type": "text/html" },
    text: "<p>Please close this page and return to the application.</p>",
  }));
  try {
    const { client } = authClient(server);
    const { data } = await client.auth.signInWithOAuth({
      provider: "google",
      options: { redirectTo: `http://localhost:${listener.port}`, scopes: "profile email", skipBrowserRedirect: true },
    });

    const page = await browser.newPage();
    await page.goto(withSignInTicket(data.url));
    assert.match(await page.textContent(".notice"), /Local development sign-in/);
    await page.fill("#email", "browser.user@example.com");
    await page.fill("#full_name", "Browser User");
    mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: path.join(screenshotDir, "stand-in-sign-in.png") });
    await Promise.all([page.waitForURL(`http://localhost:${listener.port}/**`), page.click("button[type=submit]")]);
    assert.match(await page.textContent("body"), /return to the application/);

    // Besides the redirect the browser may ask for a favicon.
    const redirects = listener.requests.filter((request) => request.url.startsWith("/?"));
    assert.equal(redirects.length, 1);
    const code = new URL(redirects[0].url, "http://localhost").searchParams.get("code");
    assert.ok(code);
    const { data: exchanged, error } = await client.auth.exchangeCodeForSession(code);
    assert.equal(error, null);
    assert.equal(exchanged.session.user.email, "browser.user@example.com");
    assert.equal(exchanged.session.user.user_metadata.full_name, "Browser User");
  } finally {
    await listener.stop();
  }
});

test("the local page says what is wrong with an entry and keeps what was typed", async () => {
  const { client } = authClient(server);
  const { data } = await client.auth.signInWithOAuth({
    provider: "google",
    options: { redirectTo: "http://localhost:9", skipBrowserRedirect: true },
  });
  const page = await browser.newPage();
  await page.goto(withSignInTicket(data.url));
  // The browser's own check would stop a plainly malformed address; this one gets past it.
  await page.fill("#email", "someone@nowhere");
  await page.fill("#full_name", "Someone");
  await page.click("button[type=submit]");
  assert.match(await page.textContent("[role=alert]"), /e-mail address/);
  assert.equal(await page.inputValue("#full_name"), "Someone");
});
