// Paste back into Chromium running natively on a Wayland desktop (sway, headless): Chromium reads
// our data-control offer more than once for one paste; it must get the rewrite, the card must show
// no failure, and the clipboard must then hold what it held before the capture. One sway start, one
// app start and one Chromium start.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, test } from "node:test";
import { selectInField, startChromium } from "./support/chromium.mjs";
import { appBinary } from "./support/desktop.mjs";
import { clickButton, eventually, sleep, startSignedIn } from "./support/journey.mjs";
import { appServerPort, startServer } from "./support/stand-in.mjs";
import { startWaylandDesktop, swayWindows } from "./support/sway.mjs";

const fixture = (name) => path.join(path.dirname(appBinary()), name);
const sentence = "The quick brown fox jumps over the lazy dog";
const usersClipboard = "the user's own clipboard text";
let desktop;
let server;
let page;
let chromium;

const quorvelWindows = (on) => swayWindows(on).filter((window) => window.appId === "dev.quorvel.Quorvel" && window.visible);
const clipboard = () => desktop.tool("wl-paste", ["--no-newline"]);
const setClipboard = (text) => desktop.tool("wl-copy", [text], { stdio: ["ignore", "ignore", "ignore"] });
const editorValue = () => page.execute(`return document.querySelector("textarea").value;`);
const pasteBackButton = `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Paste back")`;
const failureLine = `document.querySelector('[data-testid="paste-back-failure"]')?.textContent ?? null`;

before(async () => {
  server = await startServer({ port: appServerPort });
  desktop = await startWaylandDesktop();
  ({ page } = await startSignedIn(desktop, server, { email: "wayland-apps@example.com", full_name: "Way Apps" }, quorvelWindows));
});

after(async () => {
  await chromium?.stop();
  await page?.delete();
  await desktop?.stop();
  await server?.stop();
});

test("Chromium on Wayland: the rewrite replaces the selected word in a page's text field and the clipboard comes back", { timeout: 180_000 }, async () => {
  setClipboard(usersClipboard);
  chromium = await startChromium(desktop.env, sentence, { wayland: true });
  await eventually(() => swayWindows(desktop).some((window) => window.pid === chromium.pid && window.focused), "Chromium to have the keyboard", 60_000);
  // `quorvel --capture` (a key bound in the desktop's settings); a capture that caught the page
  // before it had the focus copies nothing and is repeated.
  for (let attempt = 1; ; attempt++) {
    await selectInField(chromium, "quick");
    const token = desktop.tool(fixture("quorvel-e2e-activation-token"), []).trim();
    execFileSync(appBinary(), ["--capture"], { env: { ...desktop.env, XDG_ACTIVATION_TOKEN: token }, timeout: 30_000 });
    try {
      await eventually(async () => (await editorValue()) === "quick", "the editor to hold the word", 5000);
      break;
    } catch (error) {
      if (attempt === 3) throw error;
      // Chromium back in front for the next try.
      desktop.tool("swaymsg", [`[pid=${chromium.pid}] focus`]);
    }
  }
  await eventually(() => clipboard() === usersClipboard, "the clipboard given back after the capture");
  await clickButton(page, "Generate");
  await page.waitFor(pasteBackButton);
  const rewrite = await page.execute(`return document.querySelector('[data-testid="response-text"]').textContent;`);

  await clickButton(page, "Paste back");
  await page.waitFor(`!(${pasteBackButton}) || (${failureLine}) !== null`, { timeoutMs: 20_000 });
  assert.equal(await page.execute(`return ${failureLine};`), null, "the card shows no failure");
  const expected = sentence.replace("quick", rewrite);
  let field;
  await eventually(async () => (field = await chromium.evaluate("field.value")) === expected, `the field to hold ${JSON.stringify(expected)}`).catch(() =>
    assert.fail(`the field holds ${JSON.stringify(field)}, not ${JSON.stringify(expected)}`),
  );
  assert.deepEqual(quorvelWindows(desktop), [], "our window is hidden");
  await eventually(() => clipboard() === usersClipboard, "the clipboard from before the capture");
  // Nothing came late for the old text.
  await sleep(500);
  assert.equal(await chromium.evaluate("field.value"), expected);
});
