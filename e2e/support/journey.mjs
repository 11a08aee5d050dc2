// What the app journeys share: a signed-in start, real clicks, the X clipboard and the
// "other application" whose selection a capture takes.
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { appBinary } from "./desktop.mjs";
import { signIn } from "./stand-in.mjs";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function eventually(check, what, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

export const screenShown = (name) => `document.querySelector('[data-screen="${name}"]') !== null`;

export function settingsFile(desktop) {
  return path.join(desktop.env.XDG_DATA_HOME, "dev.quorvel.Quorvel", "main.data");
}

export function storedSettings(desktop) {
  return JSON.parse(readFileSync(settingsFile(desktop), "utf8"))["quorvel-settings"].state;
}

export function visibleQuorvel(desktop) {
  try {
    return desktop.x("xdotool", ["search", "--onlyvisible", "--name", "^Quorvel$"]).trim().split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// A user who has finished the walkthrough and is signed in, with the composer on view.
// `visibleWindows` lists the app's windows on view (X11 by default).
export async function startSignedIn(desktop, server, identity, visibleWindows = visibleQuorvel) {
  mkdirSync(path.dirname(settingsFile(desktop)), { recursive: true });
  writeFileSync(
    settingsFile(desktop),
    JSON.stringify({ "quorvel-settings": { state: { onboardingComplete: true }, version: 1 } }),
  );
  const { storage, session } = await signIn(server, identity);
  const page = await desktop.launch();
  await page.waitFor(`document.readyState === "complete" && window.__QUORVEL__ !== undefined`);
  await page.reload(`localStorage.setItem("CustomApp", arguments[0])`, [storage.get("CustomApp")]);
  await page.waitFor(screenShown("composer"));
  const [windowId] = await eventually(() => visibleWindows(desktop).length === 1 && visibleWindows(desktop), "the Quorvel window");
  return { page, windowId, session };
}

export function clipboard(desktop) {
  return desktop.x("xclip", ["-o", "-selection", "clipboard"]);
}

// xclip keeps serving the text from a child of its own, which must not hold our pipes.
export function setClipboard(desktop, text) {
  desktop.x("xclip", ["-selection", "clipboard"], { input: text, stdio: ["pipe", "ignore", "ignore"] });
}

export function clickButton(page, label) {
  return page.execute(
    `const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]);
     if (!button) throw new Error("no button " + arguments[0]);
     button.click();`,
    [label],
  );
}

// A real pointer click in the middle of the element (Radix menus open on the pointer going down);
// `button` 2 is the middle button, 3 the right one.
export async function clickAt(desktop, page, selector, button = 1) {
  const rect = await page.windowRect();
  const centre = await page.execute(
    `const element = document.querySelector(arguments[0]);
     if (!element) throw new Error("nothing matches " + arguments[0]);
     const r = element.getBoundingClientRect();
     return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
    [selector],
  );
  desktop.x("xdotool", ["mousemove", String(rect.x + centre.x), String(rect.y + centre.y), "click", String(button)]);
}

// The other application: a GTK window whose text is selected (or not) and has the keyboard.
export async function otherApplication(desktop, text, ...options) {
  const child = spawn(path.join(path.dirname(appBinary()), "quorvel-e2e-text-window"), [text, ...options], {
    env: desktop.env,
    stdio: "ignore",
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  // By process, so that the window of an earlier one, still going away, is never taken.
  const id = await eventually(() => {
    try {
      return desktop.x("xdotool", ["search", "--onlyvisible", "--pid", String(child.pid), "--name", "^Other application$"]).trim();
    } catch {
      return "";
    }
  }, "the other application's window");
  desktop.x("xdotool", ["windowfocus", "--sync", id]);
  return {
    id,
    close: async () => {
      child.kill();
      await exited;
    },
  };
}

// What a user sees: changes reach the X screen a little after the page has them.
export async function screenshot(desktop, page, file, settleMs = 700) {
  await sleep(settleMs);
  desktop.screenshot(file, await page.windowRect());
}

// The system opener as the app finds it on PATH: it only writes down each address it is given.
export function recordingOpener() {
  const folder = mkdtempSync(path.join(tmpdir(), "quorvel-opener-"));
  const record = path.join(folder, "opened.txt");
  writeFileSync(path.join(folder, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${record}"\n`);
  chmodSync(path.join(folder, "xdg-open"), 0o755);
  return {
    env: { PATH: `${folder}:${process.env.PATH}` },
    opened() {
      try {
        return readFileSync(record, "utf8").split("\n").filter(Boolean);
      } catch {
        return [];
      }
    },
    remove: () => rmSync(folder, { recursive: true, force: true }),
  };
}
