// Drives the real app into each state the walkthrough shows and captures its window.
// Run by scripts/make-onboarding-pictures, which composes the captures into the pictures.
//
//   node --experimental-websocket scripts/onboarding-pictures.mjs OUT_DIR
//
// Writes OUT_DIR/<name>.png (the window at twice its size: the app draws itself at scale 2,
// so text stays sharp) and OUT_DIR/shots.tsv: name, anchor, and the part of the window
// (top and bottom, in window pixels) that must stay in view.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { startDesktop } from "../e2e/support/desktop.mjs";
import { eventually, screenShown, sleep, startSignedIn } from "../e2e/support/journey.mjs";
import { appServerPort, startServer } from "../e2e/support/stand-in.mjs";

const out = process.argv[2];
if (!out) throw new Error("usage: onboarding-pictures.mjs OUT_DIR");
mkdirSync(out, { recursive: true });

// The app draws at this many device pixels per CSS pixel.
const SCALE = 2;
const message = "hey team, i think we should use the new plan asap";
const context = "it goes to the whole design team";
// The X screen shows a change a while after the page has it; the first paint after a load is slowest.
const SETTLE_MS = 1800;
const FIRST_PAINT_MS = 2500;

// The journeys' desktop with a screen large enough for the window drawn at SCALE (900 × 1200 at 2).
const startScaledDesktop = () =>
  startDesktop({ screen: "1600x1400x24", extraEnv: { GDK_SCALE: String(SCALE), GDK_DPI_SCALE: "1" } });

let server;
let desktop;
let page;
const shots = [];

// Window (CSS) pixels to screen pixels.
async function screenPoint(selector) {
  const rect = await page.windowRect();
  const box = await page.execute(
    `const element = document.querySelector(arguments[0]);
     if (!element) throw new Error("nothing matches " + arguments[0]);
     const r = element.getBoundingClientRect();
     return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    [selector],
  );
  return { x: String(Math.round((rect.x + box.x) * SCALE)), y: String(Math.round((rect.y + box.y) * SCALE)) };
}

// A real pointer click: Radix menus and switches open on the pointer, not on a scripted click().
async function click(selector) {
  const { x, y } = await screenPoint(selector);
  desktop.x("xdotool", ["mousemove", x, y, "click", "1"]);
}

// A selector for the index-th match, by marking it.
async function nth(selector, index) {
  await page.execute(
    `document.querySelectorAll("[data-picture-target]").forEach((e) => e.removeAttribute("data-picture-target"));
     document.querySelectorAll(arguments[0])[arguments[1]].setAttribute("data-picture-target", "");`,
    [selector, index],
  );
  return "[data-picture-target]";
}

// The button that reads `label`, for a real click.
async function button(label) {
  const index = await page.execute(
    `return [...document.querySelectorAll("button")].findIndex((b) => b.textContent.trim() === arguments[0]);`,
    [label],
  );
  if (index < 0) throw new Error(`no button ${label}`);
  return nth("button", index);
}

function pointerAway() {
  desktop.x("xdotool", ["mousemove", "1590", "1390"]);
}

async function type(text) {
  desktop.x("xdotool", ["type", "--delay", "25", text]);
  await page.waitFor(`document.activeElement?.value === ${JSON.stringify(text)}`);
}

// The union of the elements' boxes, in window pixels: what the picture must keep in view.
async function region(selectors) {
  const box = await page.execute(
    `const boxes = arguments[0].map((s) => {
       const element = document.querySelector(s);
       if (!element) throw new Error("nothing matches " + s);
       return element.getBoundingClientRect();
     });
     return { top: Math.min(...boxes.map((b) => b.top)), bottom: Math.max(...boxes.map((b) => b.bottom)) };`,
    [selectors],
  );
  return { top: Math.max(0, Math.floor(box.top)), bottom: Math.min(600, Math.ceil(box.bottom)) };
}

async function capture(name, anchor, selectors, settleMs = SETTLE_MS) {
  await sleep(settleMs);
  const { top, bottom } = await region(selectors);
  const rect = await page.windowRect();
  const geometry = `${rect.width * SCALE}x${rect.height * SCALE}+${rect.x * SCALE}+${rect.y * SCALE}`;
  const file = path.join(out, `${name}.png`);
  execFileSync("import", ["-display", desktop.display, "-window", "root", "-crop", geometry, "+repage", file], { env: desktop.env });
  shots.push([name, anchor, top, bottom].join("\t"));
  console.log(`captured ${name} (${anchor}, keeps ${top}–${bottom})`);
}

const responseText = `document.querySelector('[data-testid="response-text"]')?.textContent`;

async function generate() {
  const before = await page.execute(`return ${responseText} ?? null;`);
  await click(await button("Generate"));
  const text = await page.waitFor(`${responseText} !== ${JSON.stringify(before)} && ${responseText}`, { timeoutMs: 30_000 });
  if (text === "Error?" || text === message) throw new Error(`the server gave no rewrite: ${text}`);
  return text;
}

async function pickStyle(label) {
  await click('[aria-label="Writing style"]');
  await page.waitFor(`document.querySelectorAll('[role="menuitem"]').length >= 8`);
  const index = await page.execute(
    `return [...document.querySelectorAll('[role="menuitem"]')].findIndex((e) => e.textContent.includes(arguments[0]));`,
    [label],
  );
  if (index < 0) throw new Error(`no style ${label}`);
  await click(await nth('[role="menuitem"]', index));
  await page.waitFor(`document.querySelector('[role="menu"]') === null`);
}

try {
  server = await startServer({ port: appServerPort });
  desktop = await startScaledDesktop();
  let windowId;
  ({ page, windowId } = await startSignedIn(desktop, server, { email: "alex@example.com", full_name: "Alex Morgan" }));
  await page.execute(`localStorage.setItem("quorvel-theme", "dark"); location.reload();`);
  await page.waitFor(`document.documentElement.classList.contains("dark") && ${screenShown("composer")}`);
  await page.waitFor(`document.querySelector('[data-testid="character-ring"]') !== null`);
  await sleep(FIRST_PAINT_MS);

  // A message typed as a user types it.
  desktop.x("xdotool", ["windowfocus", "--sync", windowId]);
  await click("textarea");
  await type(message);

  // The styles to choose from, listed over the composer.
  await click('[aria-label="Writing style"]');
  await page.waitFor(`document.querySelectorAll('[role="menuitem"]').length >= 8`);
  pointerAway();
  await capture("style", "top", ['[aria-label="Writing style"]', '[role="menu"]']);
  desktop.x("xdotool", ["key", "Escape"]);
  await page.waitFor(`document.querySelector('[role="menu"]') === null`);

  // Fact check switched on.
  await click('[role="switch"]');
  await page.waitFor(`document.querySelector('[role="switch"]').getAttribute("aria-checked") === "true"`);
  pointerAway();
  await capture("fact-check", "top", ['[role="switch"]', "textarea"]);
  await click('[role="switch"]');
  await page.waitFor(`document.querySelector('[role="switch"]').getAttribute("aria-checked") === "false"`);

  // Context for the rewrite, and the rewrite it shaped.
  await click(await button("Add additional context"));
  await page.waitFor(`document.activeElement?.placeholder === "Add additional context"`);
  await type(context);
  await generate();
  pointerAway();
  await capture("additional-context", "top", ['input[placeholder="Add additional context"]', '[data-testid="response-text"]']);

  // The same message in another style: the answer is already on the clipboard.
  await click('[aria-label="Close additional context"]');
  await pickStyle("Business");
  const adapted = await generate();
  await eventually(() => desktop.x("xclip", ["-o", "-selection", "clipboard"]) === adapted, "the answer on the clipboard");
  pointerAway();
  await capture("adapt", "bottom", ['[data-testid="response-card"]']);

  // The analysis, with the pointer resting on an underlined word: the middle one, so that its
  // explanation opens centred under it rather than against the window's edge.
  await click(await button("Show analysis"));
  await page.waitFor(`document.querySelector('[data-testid="analysis"]') !== null`);
  const marks = '[data-testid="highlighted-message"] mark';
  const count = await page.execute(`return document.querySelectorAll(arguments[0]).length;`, [marks]);
  const word = await nth(marks, Math.floor(count / 2));
  const wordBox = () =>
    page.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return r.left + "," + r.top;`, [word]);
  // The view scrolls smoothly into sight; wait until it stands still.
  let last = await wordBox();
  for (;;) {
    await sleep(200);
    const next = await wordBox();
    if (next === last) break;
    last = next;
  }
  const point = await screenPoint(word);
  desktop.x("xdotool", ["mousemove", point.x, point.y]);
  await page.waitFor(`document.querySelector("[data-radix-popper-content-wrapper]")?.textContent`, { timeoutMs: 5000 });
  await capture("analyze", "bottom", ['[data-testid="analysis"]', "[data-radix-popper-content-wrapper]"]);
  pointerAway();

  // The settings screen, where the shortcut is changed.
  await click('a[aria-label="Settings"]');
  await page.waitFor(`${screenShown("settings")} && document.querySelectorAll('[data-testid="pulse-bar"]').length === 0`);
  await capture("shortcut", "bottom", ['input[placeholder="Press keys..."]'], FIRST_PAINT_MS);

  writeFileSync(path.join(out, "shots.tsv"), shots.join("\n") + "\n");
} finally {
  await page?.delete();
  await desktop?.stop();
  await server?.stop();
}
