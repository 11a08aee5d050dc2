// Closing the window hides it; the page must hear of it, so that nothing of it runs meanwhile
// (no animation, no session renewal), and hear of the window coming back. Hidden, the app gives
// memory back, and the shortcut still brings a selection in beside the last rewrite.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { appBinary, startDesktop } from "./support/desktop.mjs";
import { clickAt, eventually, otherApplication, sleep, startSignedIn, visibleQuorvel } from "./support/journey.mjs";
import { appServerPort, startServer } from "./support/stand-in.mjs";

let desktop;
let server;
let page;
let windowId;

before(async () => {
  server = await startServer({ port: appServerPort });
  desktop = await startDesktop();
  ({ page, windowId } = await startSignedIn(desktop, server, { email: "hidden@example.com" }));
});

after(async () => {
  await page?.delete().catch(() => undefined);
  await desktop?.stop();
  await server?.stop();
});

const pageState = () =>
  page.execute(`return {
    visibility: document.visibilityState,
    paused: document.documentElement.classList.contains("page-hidden"),
    changes: window.__visibilityChanges,
  };`);

test("a closed window is hidden to the page, and visible again when shown", async () => {
  await page.execute(`
    window.__visibilityChanges = [];
    document.addEventListener("visibilitychange", () => window.__visibilityChanges.push(document.visibilityState));`);
  assert.deepEqual(await pageState(), { visibility: "visible", paused: false, changes: [] });

  desktop.x(path.join(path.dirname(appBinary()), "quorvel-e2e-close-window"), [windowId]);
  await eventually(() => visibleQuorvel(desktop).length === 0, "the window to be hidden");
  await page.waitFor(`document.visibilityState === "hidden"`);
  assert.deepEqual(await pageState(), { visibility: "hidden", paused: true, changes: ["hidden"] });

  assert.deepEqual(await page.invoke("show", { label: "main" }), { ok: true, value: null });
  await eventually(() => visibleQuorvel(desktop).length === 1, "the window to be shown");
  await page.waitFor(`document.visibilityState === "visible"`);
  assert.deepEqual(await pageState(), { visibility: "visible", paused: false, changes: ["hidden", "visible"] });

  // Still signed in: the composer, not the sign-in screen.
  assert.equal(await page.execute(`return document.querySelector('[data-screen="composer"]') !== null;`), true);
});

// The app's process and its children (the web and network processes), each with one field of its
// smaps_rollup in KiB.
function processTree(desktop, windowId, figure) {
  const app = Number(desktop.x("xdotool", ["getwindowpid", windowId]).trim());
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const inTree = (pid) => {
    for (let at = pid; at > 1; at = parents.get(at) ?? 0) if (at === app) return true;
    return false;
  };
  const tree = {};
  for (const pid of parents.keys()) {
    if (!inTree(pid)) continue;
    try {
      // comm keeps 15 characters: "WebKitWebProces", "WebKitNetworkPr".
      const comm = readFileSync(`/proc/${pid}/comm`, "utf8");
      const name = comm.startsWith("WebKitWebProc") ? "web" : comm.startsWith("WebKitNetwork") ? "network" : "app";
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      tree[name] = (tree[name] ?? 0) + Number(new RegExp(`^${figure}:\\s+(\\d+)`, "m").exec(rollup)[1]);
    } catch {
      // gone meanwhile
    }
  }
  return tree;
}

test("hidden a while, the page's process gives memory back; the shortcut then brings the selection in beside the last card and style", async (t) => {
  const editorValue = () => page.execute(`return document.querySelector("textarea").value;`);
  const styleShown = () => page.execute(`return document.querySelector('[aria-label="Writing style"]').textContent.trim();`);
  await page.execute(`document.querySelector("textarea").focus();`);
  const message = "hey, can we move the call to friday, thanks";
  await page.execute(
    `const editor = document.querySelector("textarea");
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(editor, arguments[0]);
     editor.dispatchEvent(new Event("input", { bubbles: true }));`,
    [message],
  );
  await eventually(async () => (await editorValue()) === message, "the message in the editor");
  await clickAt(desktop, page, '[aria-label="Writing style"]');
  await page.waitFor(`document.querySelectorAll('[role="menuitem"]').length === 9`);
  await page.execute(`[...document.querySelectorAll('[role="menuitem"]')].find((item) => item.textContent.includes("Funny")).click();`);
  await eventually(async () => (await styleShown()).includes("Funny"), "the chosen style on its button");
  await page.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Generate").click();`);
  const card = await page.waitFor(`document.querySelector('[data-testid="response-text"]')?.textContent`);
  const style = await styleShown();

  // Shown and at rest, then hidden past the moment the page and the app hand memory back (the
  // engine's own trim of a page without a window comes 10 s after it goes). Private_Dirty, not
  // PSS: the kernel dropping clean library pages, or other programs sharing them, move PSS by more
  // than what a hidden page gives back.
  await sleep(3_000);
  const shown = processTree(desktop, windowId, "Private_Dirty");
  assert.ok(shown.web > 0, `no web process in ${JSON.stringify(shown)}`);
  desktop.x(path.join(path.dirname(appBinary()), "quorvel-e2e-close-window"), [windowId]);
  await eventually(() => visibleQuorvel(desktop).length === 0, "the window to be hidden");
  await sleep(14_000);
  const hidden = processTree(desktop, windowId, "Private_Dirty");
  t.diagnostic(`Private_Dirty KiB shown ${JSON.stringify(shown)}, hidden ${JSON.stringify(hidden)}`);
  assert.equal(Object.keys(hidden).length, 3, `processes while hidden: ${JSON.stringify(hidden)}`);
  assert.ok(hidden.web < shown.web, `the web process's Private_Dirty: shown ${shown.web} KiB, hidden ${hidden.web} KiB`);

  const selected = `Selected after a hidden spell ${Date.now()}`;
  const other = await otherApplication(desktop, selected);
  try {
    desktop.x("xdotool", ["key", "shift+ctrl+i"]);
    await eventually(async () => (await editorValue()) === selected, "the selection in the editor");
    await eventually(() => visibleQuorvel(desktop).length === 1, "the window to be shown");
  } finally {
    await other.close();
  }
  assert.equal(await page.execute(`return document.querySelector('[data-testid="response-text"]')?.textContent;`), card);
  assert.equal(await styleShown(), style);
});
