// First journey: the real window comes up from the assets inside the binary, has its
// title and size, and keeps local storage across a restart.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, renameSync, rmSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { appBinary, screenshotDir, startDesktop } from "./support/desktop.mjs";

const clientDist = path.join(path.dirname(appBinary()), "client-dist");
const movedDist = `${clientDist}.moved-by-e2e`;
let desktop;

before(async () => {
  // The binary must not need the client build on disk. A run cut short may have left the build
  // moved: put it back, or drop it when a newer build has been made since.
  if (existsSync(movedDist)) {
    if (existsSync(clientDist)) rmSync(movedDist, { recursive: true, force: true });
    else renameSync(movedDist, clientDist);
  }
  if (existsSync(clientDist)) renameSync(clientDist, movedDist);
  desktop = await startDesktop();
});

after(async () => {
  try {
    await desktop?.stop();
  } finally {
    if (existsSync(movedDist)) renameSync(movedDist, clientDist);
  }
});

test("window shows the embedded client and keeps local storage across restarts", async () => {
  const first = await desktop.launch();
  await first.waitFor(`document.readyState === "complete" && document.querySelector("#root [data-screen]")`);

  assert.equal(await first.title(), "Quorvel");
  const rect = await first.windowRect();
  assert.deepEqual([rect.width, rect.height], [450, 600]);
  assert.equal(await first.execute(`return location.origin;`), "quorvel://localhost");
  // The logo is served from the binary as well.
  await first.waitFor(`document.querySelector("img[src='/logo.png']")?.naturalWidth === 512`);

  mkdirSync(screenshotDir, { recursive: true });
  // The first paint reaches the X screen a little after the load completes.
  await new Promise((resolve) => setTimeout(resolve, 2000));
  desktop.screenshot(path.join(screenshotDir, "window.png"), rect);

  const stamp = `kept-${Date.now()}`;
  await first.execute(`localStorage.setItem("e2e-stamp", arguments[0]);`, [stamp]);
  // The network process writes local storage in batches; give it time before the restart.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await first.delete();

  const second = await desktop.launch();
  await second.waitFor(`document.readyState === "complete"`);
  assert.equal(await second.execute(`return localStorage.getItem("e2e-stamp");`), stamp);
  await second.delete();
});
