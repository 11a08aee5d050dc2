// The client's start in the real window against the local server: the walkthrough on a first
// start, settings kept in main.data, a session kept across restarts, both themes.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, afterEach, before, test } from "node:test";
import { screenshotDir, startDesktop } from "./support/desktop.mjs";
import { appServerPort, signIn, startServer } from "./support/stand-in.mjs";

let desktop;
let server;

before(async () => {
  server = await startServer({ port: appServerPort });
  desktop = await startDesktop();
  mkdirSync(screenshotDir, { recursive: true });
});

after(async () => {
  await desktop?.stop();
  await server?.stop();
});

const screen = (name) => `document.querySelector('[data-screen="${name}"]') !== null`;
// Local storage reaches the disk in batches; a restart right after a write can lose it.
const settle = () => new Promise((resolve) => setTimeout(resolve, 1500));

// Every window a test opens is closed again, even when the test fails half way.
let open = [];
async function launch() {
  const page = await desktop.launch();
  open.push(page);
  return page;
}
async function close(page) {
  open = open.filter((other) => other !== page);
  await page.delete();
}
afterEach(async () => {
  for (const page of open) await page.delete().catch(() => undefined);
  open = [];
});

async function screenshot(page, name) {
  await page.waitFor(`[...document.images].every((image) => image.complete && image.naturalWidth > 0)`);
  // Pictures reach the X screen a while after they have loaded.
  await new Promise((resolve) => setTimeout(resolve, 2500));
  desktop.screenshot(path.join(screenshotDir, name), await page.windowRect());
}

test("first start: the walkthrough; finishing it is kept in main.data across a restart", async () => {
  const first = await launch();
  await first.waitFor(screen("onboarding"));
  await screenshot(first, "start-light.png");

  // The theme is read once per page load, so the dark one needs a reload.
  const themeKey = await first.execute(
    `return Object.keys(localStorage).find((key) => key !== "CustomApp" && !key.startsWith("CustomApp-")) ?? null;`,
  );
  await first.reload(`localStorage.setItem(arguments[0] ?? "quorvel-theme", "dark")`, [themeKey]);
  await first.waitFor(`document.documentElement.classList.contains("dark") && ${screen("onboarding")}`);
  await screenshot(first, "start-dark.png");
  const background = await first.execute(`return getComputedStyle(document.body).backgroundColor;`);
  assert.equal(background, "rgb(25, 25, 25)"); // hsl(0 0% 10%)

  await first.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent === "Skip").click();`);
  await first.waitFor(screen("login"));
  const file = path.join(desktop.env.XDG_DATA_HOME, "dev.quorvel.Quorvel", "main.data");
  const expected = {
    "quorvel-settings": {
      state: {
        onboardingComplete: true,
        message: "",
        style: "professional",
        factCheck: false,
        additionalContext: "",
        feedback: "",
        previousResponse: "",
        shortcut: "Shift+CommandOrControl+I",
        ownStyles: [],
      },
      version: 1,
    },
  };
  const deadline = Date.now() + 5000;
  let text = "";
  while (Date.now() < deadline) {
    try {
      text = readFileSync(file, "utf8");
      if (text.includes('"onboardingComplete":true')) break;
    } catch {
      // not written yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal(text, JSON.stringify(expected));
  await settle();
  await close(first);

  const second = await launch();
  await second.waitFor(screen("login"));
  assert.equal(await second.execute(`return document.documentElement.classList.contains("dark");`), true);
  await second.execute(`localStorage.removeItem(arguments[0] ?? "quorvel-theme");`, [themeKey]);
  await settle();
  await close(second);
});

test("a session from the server survives a restart and opens the composer", async () => {
  const { storage } = await signIn(server, { email: "restart@example.com", full_name: "Re Start" });
  const page = await launch();
  await page.waitFor(screen("login"));
  await page.reload(`localStorage.setItem("CustomApp", arguments[0])`, [storage.get("CustomApp")]);
  await page.waitFor(screen("composer"));
  await settle();
  await close(page);

  const again = await launch();
  await again.waitFor(screen("composer"));
  const stored = JSON.parse(await again.execute(`return localStorage.getItem("CustomApp");`));
  assert.equal(stored.user.email, "restart@example.com");
  await close(again);
});
