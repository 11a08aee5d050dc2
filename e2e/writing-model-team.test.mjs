// A server the app did not start (a team's) decides which model rewrites: the settings' writing
// model section names the model its administrator set and offers no choice.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { screenshotDir, startDesktop } from "./support/desktop.mjs";
import { screenShown, screenshot, startSignedIn } from "./support/journey.mjs";
import { appServerPort, fakeServer, startServer } from "./support/stand-in.mjs";

let desktop;
let server;
let model;
let page;

before(async () => {
  model = await fakeServer(() => ({ text: JSON.stringify({ choices: [] }) }));
  server = await startServer({
    port: appServerPort,
    args: ["--llm-url", `${model.url}/v1`, "--llm-model", "team-writer-70b"],
    env: { QUORVEL_SERVER_LLM_KEY: "sk-team-secret" },
  });
  desktop = await startDesktop();
  mkdirSync(screenshotDir, { recursive: true });
  ({ page } = await startSignedIn(desktop, server, { email: "team.member@example.com", full_name: "Team Member" }));
});

after(async () => {
  await page?.delete();
  await desktop?.stop();
  await server?.stop();
  await model?.stop();
});

test("a team's server: the section shows \"Chosen by your server\" with its model, and no controls", async () => {
  await page.execute(`document.querySelector('a[aria-label="Settings"]').click();`);
  await page.waitFor(screenShown("settings"));
  await page.waitFor(`document.querySelector('[data-testid="writing-model-row"]')?.textContent.includes("Chosen by your server")`);
  await page.execute(`document.querySelector('[data-testid="writing-model-row"]').click();`);
  await page.waitFor(`document.querySelector('[data-testid="server-model"]')?.textContent === "team-writer-70b"`);
  const section = await page.execute(`return document.querySelector('[data-testid="chosen-by-server"]').textContent;`);
  assert.match(section, /^Chosen by your server/);
  assert.equal(section.includes("sk-team-secret") || section.includes(model.url), false);
  assert.equal(await page.execute(`return document.querySelectorAll('[data-screen="writing-model"] input, [data-screen="writing-model"] main button').length;`), 0);
  await screenshot(desktop, page, path.join(screenshotDir, "writing-model-team.png"));
  await page.reload(`localStorage.setItem("quorvel-theme", "dark"); history.replaceState(null, "", "/")`);
  await page.waitFor(`document.documentElement.classList.contains("dark")`);
  await page.execute(`document.querySelector('a[aria-label="Settings"]')?.click();`);
  await page.waitFor(screenShown("settings"));
  await page.execute(`document.querySelector('[data-testid="writing-model-row"]').click();`);
  await page.waitFor(`document.querySelector('[data-testid="server-model"]')?.textContent === "team-writer-70b"`);
  await screenshot(desktop, page, path.join(screenshotDir, "writing-model-team-dark.png"));
});
