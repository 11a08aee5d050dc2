// Closing the window hides it; the page must hear of it, so that nothing of it runs meanwhile
// (no animation, no session renewal), and hear of the window coming back.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { appBinary, startDesktop } from "./support/desktop.mjs";
import { eventually, startSignedIn, visibleQuorvel } from "./support/journey.mjs";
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
