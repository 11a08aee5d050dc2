// Instant actions in the real window against the local server, on X11 with a real notification
// server (dunst) on a session bus of the test's own: a row's shortcut over a selected word
// rewrites it in that window without our window ever coming up, and gives the clipboard back;
// "Copy the rewrite" leaves the window alone; nothing selected, the focus moved before the answer
// and the plan's limit each say so and type nothing. The news is one notification, replaced.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { appBinary, screenshotDir, startDesktop } from "./support/desktop.mjs";
import {
  clickAt,
  clickButton,
  clipboard as clipboardOf,
  eventually,
  screenShown,
  screenshot as screenshotOf,
  setClipboard as setClipboardOf,
  sleep,
  startSignedIn,
  visibleQuorvel as visibleOn,
} from "./support/journey.mjs";
import { answerChunks, apiHeaders, appServerPort, generate, signIn, startServer, streamingModel } from "./support/stand-in.mjs";

const fixtures = path.dirname(appBinary());
const sentence = "The quick brown fox jumps over the lazy dog";
const usersClipboard = "the user's own clipboard text";
const email = "instant@example.com";
const rewriteFor = (message) => `Most rapid (${message})`;
// How long the model waits before it answers.
let modelDelay = 0;

let bus;
let monitor;
let dunst;
let model;
let server;
let desktop;
let page;
let windowId;
let busLog = "";

const clipboard = () => clipboardOf(desktop);
const setClipboard = (text) => setClipboardOf(desktop, text);
const visibleQuorvel = () => visibleOn(desktop);

// The Notify calls seen on the bus so far, in order: the number each replaces, and its summary.
function notifications() {
  return busLog
    .split(/^method call /m)
    .filter((call) => call.includes("member=Notify"))
    .map((call) => {
      const strings = [...call.matchAll(/^\s+string "(.*)"$/gm)].map((match) => match[1]);
      const replaces = Number(/^\s+uint32 (\d+)$/m.exec(call)?.[1]);
      return { replaces, summary: strings[2], body: strings[3] };
    });
}

async function startBus() {
  bus = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  return new Promise((resolve) => bus.stdout.once("data", (chunk) => resolve(String(chunk).trim().split("\n")[0])));
}

before(async () => {
  const address = await startBus();
  model = await streamingModel(async (seen) => {
    const turn = JSON.parse(seen.body.messages[1].content);
    const answer = { generatedText: rewriteFor(turn.message), words: [], userStyle: "", factCheck: "" };
    return { chunks: [modelDelay, ...answerChunks(answer, { usage: 9 })] };
  });
  server = await startServer({ port: appServerPort, args: ["--llm-url", `${model.url}/v1`, "--llm-model", "slow-model"] });
  desktop = await startDesktop({ extraEnv: { DBUS_SESSION_BUS_ADDRESS: address } });
  monitor = spawn("dbus-monitor", ["--session", "interface='org.freedesktop.Notifications',member='Notify'"], {
    env: desktop.env,
    stdio: ["ignore", "pipe", "ignore"],
  });
  monitor.stdout.on("data", (chunk) => (busLog += chunk));
  dunst = spawn("dunst", [], { env: desktop.env, stdio: "ignore" });
  await eventually(() => {
    try {
      return execFileSync("dunstctl", ["is-paused"], { env: desktop.env, encoding: "utf8" }).trim() === "false";
    } catch {
      return false;
    }
  }, "dunst on the bus");
  mkdirSync(screenshotDir, { recursive: true });
  ({ page, windowId } = await startSignedIn(desktop, server, { email, full_name: "Instant User" }));
});

after(async () => {
  await page?.delete();
  await desktop?.stop();
  await server?.stop();
  await model?.stop();
  for (const child of [dunst, monitor, bus]) child?.kill();
});

// A program of ours on the test display whose window has the keyboard, with what it prints.
async function startProgram(args) {
  const child = spawn(path.join(fixtures, "quorvel-e2e-text-window"), args, { env: desktop.env, stdio: ["ignore", "pipe", "ignore"] });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once("exit", resolve));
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
    texts: () =>
      output
        .split("\n")
        .filter((line) => line.startsWith("text: "))
        .map((line) => line.slice("text: ".length)),
    close: async () => {
      if (child.exitCode === null) child.kill();
      await exited;
    },
  };
}

const quick = { start: 4, end: 9 };
const textWindow = (word = quick) => startProgram([sentence, `--select=${word.start}:${word.end}`, "--class=Notes", "--print-text"]);

// Looks for our window on screen every 20 ms until stopped; answers whether it was ever seen.
function watchForOurWindow() {
  let seen = false;
  let running = true;
  const done = (async () => {
    while (running) {
      if (visibleQuorvel().length > 0) seen = true;
      await sleep(20);
    }
  })();
  return async () => {
    running = false;
    await done;
    return seen;
  };
}

// Presses the keys and waits for the action's last notification; answers the action's summaries.
async function press(keys, lastSummary) {
  const before = notifications().length;
  desktop.x("xdotool", ["key", keys]);
  await eventually(() => notifications().slice(before).some((note) => note.summary.startsWith(lastSummary)), `the notification "${lastSummary}"`);
  return notifications().slice(before);
}

async function recordRow(index, keys) {
  const field = `[data-instant-action="${index}"] input`;
  await page.execute(`document.querySelector(arguments[0]).scrollIntoView({ block: "center" });`, [field]);
  await clickAt(desktop, page, field);
  desktop.x("xdotool", ["key", keys]);
  await page.waitFor(`document.querySelector(${JSON.stringify(field)}).value !== ""`);
}

const shot = async (name) => {
  await page.execute(`document.querySelector('[data-instant-action="1"]')?.scrollIntoView({ block: "center" });`);
  desktop.x("xdotool", ["mousemove", "5", "5"]);
  await screenshotOf(desktop, page, path.join(screenshotDir, name), 700);
};

test("the rows are set on the settings screen, in both themes, and stored with the settings", async () => {
  await clickAt(desktop, page, `a[aria-label="Settings"]`);
  await page.waitFor(screenShown("settings"));
  await clickButton(page, "Add");
  await recordRow(1, "ctrl+alt+p");
  await clickButton(page, "Add");
  await recordRow(2, "ctrl+alt+c");
  // A native select: its value is set as a user's choice would set it.
  await page.execute(
    `const select = document.querySelector('[aria-label="What action 2 does"]');
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, "copy");
     select.dispatchEvent(new Event("change", { bubbles: true }));`,
  );
  await clickButton(page, "Add");
  await recordRow(3, "ctrl+shift+i");
  assert.equal(await page.execute(`return document.querySelector('[data-instant-action="3"] p')?.textContent;`), "This is the main shortcut.");
  await shot("instant-actions-light.png");
  await page.reload(`localStorage.setItem("quorvel-theme", "dark")`);
  await page.waitFor(`document.documentElement.classList.contains("dark") && ${screenShown("settings")}`);
  await shot("instant-actions-dark.png");
  await page.execute(`document.querySelector('[aria-label="Remove action 3"]').scrollIntoView({ block: "center" });`);
  await clickAt(desktop, page, `[aria-label="Remove action 3"]`);
  await page.reload(`localStorage.removeItem("quorvel-theme")`);
  await page.waitFor(screenShown("settings"));
  await clickAt(desktop, page, "a[href='/'], a");
  await page.waitFor(screenShown("composer"));
  const stored = await eventually(() => {
    const state = JSON.parse(String(execFileSync("cat", [path.join(desktop.env.XDG_DATA_HOME, "dev.quorvel.Quorvel", "main.data")])))["quorvel-settings"].state;
    return state.instantActions?.length === 2 && state.instantActions;
  }, "the rows in the settings file");
  assert.deepEqual(stored, [
    { shortcut: "CommandOrControl+Alt+P", style: "professional", effect: "replace" },
    { shortcut: "CommandOrControl+Alt+C", style: "professional", effect: "copy" },
  ]);
  // The window closed: the actions run with it hidden.
  desktop.x(path.join(fixtures, "quorvel-e2e-close-window"), [windowId]);
  await eventually(() => visibleQuorvel().length === 0, "our window to hide");
});

test("the row's shortcut replaces the selected word where it is, without our window, and gives the clipboard back", async () => {
  setClipboard(usersClipboard);
  const source = await textWindow();
  try {
    const stop = watchForOurWindow();
    const notes = await press("ctrl+alt+p", "Replaced with");
    const expected = `The ${rewriteFor("quick")} brown fox jumps over the lazy dog`;
    await eventually(() => source.texts().at(-1) === expected, "the rewrite in the other application");
    await eventually(() => clipboard() === usersClipboard, "the clipboard from before");
    assert.equal(await stop(), false, "our window was on screen during the action");
    assert.deepEqual(
      notes.map((note) => note.summary),
      ["Rewriting as 💼 Professional…", "Replaced with the Professional rewrite — Ctrl+Z in the app undoes it"],
    );
    assert.equal(notes[0].replaces, 0);
    assert.ok(notes[1].replaces > 0, "the second notification replaces the first");
    // Replaced, not stacked: once closed, the action left one notification in dunst's history.
    execFileSync("dunstctl", ["close-all"], { env: desktop.env });
    const history = await eventually(() => {
      const entries = JSON.parse(execFileSync("dunstctl", ["history"], { env: desktop.env, encoding: "utf8" })).data[0];
      return entries.length > 0 && entries;
    }, "dunst's history");
    assert.deepEqual(
      history.map((entry) => entry.summary.data),
      ["Replaced with the Professional rewrite — Ctrl+Z in the app undoes it"],
    );
  } finally {
    await source.close();
  }
});

test('"Copy the rewrite" leaves the window\'s text alone and puts the rewrite on the clipboard', async () => {
  setClipboard(usersClipboard);
  const source = await textWindow();
  try {
    const stop = watchForOurWindow();
    const notes = await press("ctrl+alt+c", "Rewrite copied");
    await eventually(() => clipboard() === rewriteFor("quick"), "the rewrite on the clipboard");
    assert.equal(await stop(), false);
    assert.deepEqual(notes.map((note) => note.summary), ["Rewriting as 💼 Professional…", "Rewrite copied"]);
    await sleep(300);
    assert.deepEqual(source.texts(), []);
  } finally {
    await source.close();
  }
});

test("nothing selected sends nothing and types nothing", async () => {
  setClipboard(usersClipboard);
  const source = await startProgram([sentence, "--unselected", "--class=Notes", "--print-text"]);
  try {
    const asked = model.requests.length;
    const notes = await press("ctrl+alt+p", "Nothing selected");
    assert.deepEqual(notes.map((note) => note.summary), ["Nothing selected"]);
    assert.equal(model.requests.length, asked);
    assert.deepEqual(source.texts(), []);
    assert.equal(clipboard(), usersClipboard);
  } finally {
    await source.close();
  }
});

test("the focus moved before the answer: nothing is typed, the rewrite is copied and the notification says so", async () => {
  setClipboard(usersClipboard);
  const bystander = await startProgram(["a bystander", "--print-text"]);
  const source = await textWindow();
  modelDelay = 2000;
  try {
    const asked = model.requests.length;
    desktop.x("xdotool", ["key", "ctrl+alt+p"]);
    await eventually(() => model.requests.length > asked, "the model to be asked", 5000);
    desktop.x("xdotool", ["windowfocus", "--sync", bystander.id]);
    await eventually(() => notifications().at(-1)?.summary === "Rewrite copied, nothing typed", "the notification that nothing was typed");
    assert.match(notifications().at(-1).body, /another window took the keyboard/);
    await eventually(() => clipboard() === rewriteFor("quick"), "the rewrite on the clipboard");
    assert.deepEqual(source.texts(), []);
    assert.deepEqual(bystander.texts(), []);
  } finally {
    modelDelay = 0;
    await source.close();
    await bystander.close();
  }
});

test("a second press while one runs is refused with a notification", async () => {
  setClipboard(usersClipboard);
  const source = await textWindow();
  modelDelay = 1500;
  try {
    const asked = model.requests.length;
    desktop.x("xdotool", ["key", "ctrl+alt+p"]);
    await eventually(() => model.requests.length > asked, "the model to be asked", 5000);
    const notes = await press("ctrl+alt+c", "An instant action is already running");
    assert.equal(notes.at(-1).replaces, 0);
    await eventually(() => source.texts().length === 1, "the first action's rewrite");
    await eventually(() => notifications().at(-1).summary.startsWith("Replaced with"), "the first action's end");
    assert.equal(model.requests.length, asked + 1);
  } finally {
    modelDelay = 0;
    await source.close();
  }
});

test("`quorvel --action 1` runs the first row in the running app, without our window", async () => {
  setClipboard(usersClipboard);
  const source = await textWindow();
  try {
    const stop = watchForOurWindow();
    const before = notifications().length;
    desktop.x(appBinary(), ["--action", "1"], { timeout: 30_000 });
    const expected = `The ${rewriteFor("quick")} brown fox jumps over the lazy dog`;
    await eventually(() => source.texts().at(-1) === expected, "the rewrite in the other application");
    await eventually(() => notifications().length >= before + 2, "the second notification");
    assert.deepEqual(
      notifications().slice(before).map((note) => note.summary),
      ["Rewriting as 💼 Professional…", "Replaced with the Professional rewrite — Ctrl+Z in the app undoes it"],
    );
    await eventually(() => clipboard() === usersClipboard, "the clipboard from before");
    assert.equal(await stop(), false, "our window was on screen during the action");
  } finally {
    await source.close();
  }
});

test("at the plan's message limit nothing is sent or typed", async () => {
  const { session } = await signIn(server, { email });
  const used = async () => (await (await fetch(`${server.url}/api/account/usage`, { headers: apiHeaders(session) })).json()).used_messages;
  for (let count = await used(); count < 50; count++) {
    const response = await generate(server, session, { message: `note ${count}`, style: "casual", fact_check: false });
    assert.equal(response.status, 200);
  }
  setClipboard(usersClipboard);
  const source = await textWindow();
  try {
    const asked = model.requests.length;
    await press("ctrl+alt+p", "Message limit reached");
    assert.equal(model.requests.length, asked);
    await sleep(300);
    assert.deepEqual(source.texts(), []);
    await eventually(() => clipboard() === usersClipboard, "the clipboard from before");
  } finally {
    await source.close();
  }
});
