// Debian's Chromium with a page of ours whose one text field (`field`) holds a given text, driven
// and read through its DevTools protocol. A real window on the test's display: headless Chromium
// does not paste.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { eventually } from "./journey.mjs";

export const chromiumTitle = "Paste target";

// `wayland` runs it natively on the Wayland display of `env`; `body` replaces the text field with
// markup of the caller's. The first start with a fresh profile takes a while.
export async function startChromium(env, text, { wayland = false, timeoutMs = 90_000, body } = {}) {
  const folder = mkdtempSync(path.join(tmpdir(), "quorvel-chromium-"));
  const html = `<title>${chromiumTitle}</title>${body ?? `<textarea id="field" rows="3" cols="60">${text}</textarea>`}`;
  const args = [
    `--user-data-dir=${path.join(folder, "profile")}`,
    "--remote-debugging-port=0",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-gpu",
    "--password-store=basic",
    "--window-position=0,0",
    "--window-size=700,400",
    ...(wayland ? ["--ozone-platform=wayland"] : []),
    ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
    `data:text/html,${encodeURIComponent(html)}`,
  ];
  // A process group of its own: the launcher script, the browser and its helpers go together.
  const child = spawn("chromium", args, { env, stdio: "ignore", detached: true });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const stop = async () => {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
    await exited;
    rmSync(folder, { recursive: true, force: true });
  };
  try {
    const port = await eventually(() => {
      if (child.exitCode !== null) throw new Error(`Chromium exited with ${child.exitCode}`);
      try {
        return readFileSync(path.join(folder, "profile", "DevToolsActivePort"), "utf8").split("\n")[0];
      } catch {
        return "";
      }
    }, "Chromium's DevTools port", timeoutMs);
    const target = await eventually(async () => {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`, { signal: AbortSignal.timeout(5000) })).json();
      return targets.find((candidate) => candidate.type === "page" && candidate.url.startsWith("data:"));
    }, "Chromium's page", timeoutMs);
    return { pid: child.pid, stop, evaluate: (expression) => evaluate(target.webSocketDebuggerUrl, expression) };
  } catch (error) {
    await stop();
    throw error;
  }
}

// The value of a page expression.
async function evaluate(url, expression) {
  const socket = new WebSocket(url);
  try {
    return await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`DevTools did not answer ${expression}`)), 5000);
      socket.onerror = () => reject(new Error("DevTools could not be reached"));
      socket.onopen = () =>
        socket.send(JSON.stringify({ id: 1, method: "Runtime.evaluate", params: { expression, returnByValue: true } }));
      socket.onmessage = (message) => {
        const answer = JSON.parse(message.data);
        if (answer.id !== 1) return;
        clearTimeout(timer);
        if (answer.error || answer.result.exceptionDetails) reject(new Error(JSON.stringify(answer)));
        else resolve(answer.result.result.value);
      };
    });
  } finally {
    socket.close();
  }
}

// Gives the field the focus and selects `word` in it.
export async function selectInField(chromium, word) {
  const start = (await chromium.evaluate("field.value")).indexOf(word);
  if (start < 0) throw new Error(`the field holds no ${JSON.stringify(word)}`);
  await chromium.evaluate(`field.focus(); field.setSelectionRange(${start}, ${start + word.length}); document.hasFocus()`);
}
