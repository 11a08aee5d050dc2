// The copy helper's primary-selection way on a Wayland desktop of its own (sway, headless; no app,
// no driver, no server): what it puts on the clipboard is marked secret for clipboard managers,
// and its server gives the clipboard up after its time even when nobody replaces it.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { appBinary, isolatedEnv } from "./support/desktop.mjs";
import { eventually } from "./support/journey.mjs";
import { startSway, waitForLine } from "./support/sway.mjs";

const fixture = (name) => path.join(path.dirname(appBinary()), name);
// Short, so that the journey sees the server give up without waiting the helper's minute.
const serveMs = 3000;

let sway;
let env;
let home;
let keyboard;

before(async () => {
  sway = await startSway();
  ({ home, env } = isolatedEnv(undefined));
  env = { ...env, XDG_RUNTIME_DIR: sway.runtime, WAYLAND_DISPLAY: sway.display, SWAYSOCK: sway.swaysock, GDK_BACKEND: "wayland" };
  delete env.DISPLAY;
  delete env.XAUTHORITY;
  // Without a keyboard no window gets the focus, and GTK sets no primary selection.
  keyboard = spawn(fixture("quorvel-e2e-wayland-keyboard"), [], { env, stdio: ["ignore", "pipe", "inherit"] });
  await waitForLine(keyboard, "ready", "the virtual keyboard");
});

after(async () => {
  keyboard?.kill();
  await sway?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const tool = (command, args, options = {}) => String(execFileSync(command, args, { env, timeout: 10_000, ...options }));
// Null while the selection is empty (wl-paste fails then).
const paste = (args) => {
  try {
    return tool("wl-paste", ["--no-newline", ...args], { stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return null;
  }
};

// This desktop's servers only: another journey may run the same fixture on a desktop of its own.
function servers() {
  let pids = [];
  try {
    pids = execFileSync("pgrep", ["-f", `^${fixture("quorvel-e2e-primary-selection-copy")} --quorvel-serve-primary-selection$`])
      .toString()
      .trim()
      .split("\n");
  } catch {
    return [];
  }
  return pids.filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`XDG_RUNTIME_DIR=${sway.runtime}`);
    } catch {
      return false;
    }
  });
}

test("the primary selection goes onto the clipboard marked secret, and only for the helper's time", async () => {
  const selected = `Selected on Wayland, not for history ${Date.now()}`;
  const window = spawn(fixture("quorvel-e2e-text-window"), [selected], { env, stdio: "ignore" });
  const closed = new Promise((resolve) => window.once("exit", resolve));
  try {
    await eventually(() => paste(["--primary"]) === selected, "the window's selection to be the primary selection");
    tool(fixture("quorvel-e2e-primary-selection-copy"), [], { env: { ...env, QUORVEL_E2E_SERVE_MS: String(serveMs) } });
    const servedAt = Date.now();

    assert.equal(paste([]), selected);
    const types = tool("wl-paste", ["--list-types"]).trim().split("\n");
    assert.ok(types.includes("text/plain;charset=utf-8"), types.join(", "));
    assert.ok(types.includes("x-kde-passwordManagerHint"), types.join(", "));
    assert.equal(paste(["--type", "x-kde-passwordManagerHint"]), "secret");
    assert.equal(servers().length, 1, "one process serves the clipboard");

    // Nobody replaces the text: the server gives it up after its time, and the clipboard is empty.
    await eventually(() => servers().length === 0, "the clipboard's server to end", serveMs + 10_000);
    assert.ok(Date.now() - servedAt >= serveMs - 500, `the server ended after ${Date.now() - servedAt} ms`);
    await eventually(() => paste([]) === null, "the clipboard to be empty");
  } finally {
    window.kill();
    await closed;
  }
});
