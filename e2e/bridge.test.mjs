// The page reaches the machine through the host bridge: global shortcuts pressed in
// another X client, the clipboard shared with other programs, the copy keystroke sent to
// another window, and the event dispatcher. All of it runs twice: over the host's socket, as a
// user's run has it, and over WebKit's messages alone, as where the socket cannot open.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { appBinary, startDesktop } from "./support/desktop.mjs";

const ways = [
  { transport: "socket", name: "over the host's socket", env: {} },
  { transport: "messages", name: "over WebKit's messages", env: { QUORVEL_AUTOMATION_TRANSPORT: "messages" } },
];

const largeText = (mebibytes) => `"x".repeat(${mebibytes} * 1024 * 1024)`;

for (const way of ways) describe(way.name, () => {
  let desktop;
  let page;

  before(async () => {
    desktop = await startDesktop({ extraEnv: way.env });
    page = await desktop.launch();
    await page.waitFor(`document.readyState === "complete" && window.__QUORVEL__`);
  });

  after(async () => {
    await page?.delete();
    await desktop?.stop();
  });

  test(`the page's requests travel ${way.name}, out of reach of the page's own code`, async () => {
    assert.deepEqual(
      await page.execute(`return [window.__QUORVEL__.transport, typeof window.__quorvelSocket, typeof window.__quorvelSocketSend];`),
      [way.transport, "undefined", "undefined"],
    );
    assert.deepEqual(await page.invoke("store|get", { path: "e2e-socket.json", key: "missing" }), { ok: true, value: null });
  });

  test("a request over the socket's size limit is refused there with a message and carried whole by WebKit's messages; the next one is answered", async () => {
    const large = await page.executeAsync(`const done = arguments[0];
      window.__QUORVEL__.invoke("store|set", { path: "e2e-socket.json", key: "large", value: ${largeText(9)} })
        .then(() => done("resolved"), (error) => done(String(error)));`);
    assert.equal(large, way.transport === "socket" ? "the request is larger than the page socket's limit of 8 MiB" : "resolved");
    assert.deepEqual(await page.invoke("store|set", { path: "e2e-socket.json", key: "small", value: "x" }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await page.invoke("store|get", { path: "e2e-socket.json", key: "small" }), { ok: true, value: "x" });
    const stored = await page.executeAsync(`const done = arguments[0];
      window.__QUORVEL__.invoke("store|get", { path: "e2e-socket.json", key: "large" })
        .then((value) => done(value === null ? null : value.length), (error) => done(String(error)));`);
    assert.equal(stored, way.transport === "socket" ? null : 9 * 1024 * 1024);
  });

  test("a shortcut pressed in the X session calls the page's handler with its text", async () => {
    await page.execute(`window.__presses = [];
      window.__pressHandler = window.__QUORVEL__.transformCallback((text) => window.__presses.push(text));`);
    const handler = await page.execute(`return window.__pressHandler;`);
    const registered = await page.invoke("registerShortcut", { accelerator: "Shift+CommandOrControl+I", handler });
    assert.deepEqual(registered, { ok: true, value: null });
    assert.deepEqual(await page.invoke("isShortcutRegistered", { accelerator: "Shift+CommandOrControl+I" }), {
      ok: true,
      value: true,
    });

    desktop.x("xdotool", ["key", "shift+ctrl+i"]);
    await page.waitFor(`window.__presses.length === 1`);
    desktop.x("xdotool", ["key", "shift+ctrl+i"]);
    await page.waitFor(`window.__presses.length === 2`);
    assert.deepEqual(await page.execute(`return window.__presses;`), [
      "Shift+CommandOrControl+I",
      "Shift+CommandOrControl+I",
    ]);

    const again = await page.invoke("registerShortcut", { accelerator: "Shift+CommandOrControl+I", handler });
    assert.equal(again.ok, false);
    assert.deepEqual(await page.invoke("unregisterShortcut", { accelerator: "Shift+CommandOrControl+I" }), {
      ok: true,
      value: null,
    });
    desktop.x("xdotool", ["key", "shift+ctrl+i"]);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(await page.execute(`return window.__presses.length;`), 2);
  });

  test("clipboard text round-trips with another X client", async () => {
    const written = "from Quorvel ✓ — ünïcödé";
    assert.equal((await page.invoke("writeClipboardText", { text: written })).ok, true);
    assert.equal(desktop.x("xclip", ["-o", "-selection", "clipboard"]), written);

    // xclip keeps serving the selection from a child of its own, which must not hold our pipes.
    desktop.x("xclip", ["-selection", "clipboard"], { input: "from xclip", stdio: ["pipe", "ignore", "ignore"] });
    assert.deepEqual(await page.invoke("readClipboardText"), { ok: true, value: "from xclip" });
  });

  test("the copy script copies the selection of the window in front", async () => {
    const selected = `selected in another window ${Date.now()}`;
    const textWindow = spawn(path.join(path.dirname(appBinary()), "quorvel-e2e-text-window"), [selected], {
      env: desktop.env,
      stdio: "ignore",
    });
    try {
      // Wait for the other window, then give it the keyboard as a window manager would.
      let windowId = "";
      for (let i = 0; i < 100 && !windowId; i++) {
        try {
          windowId = desktop.x("xdotool", ["search", "--onlyvisible", "--name", "^Other application$"]).trim();
        } catch {
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
      }
      assert.ok(windowId, "the text window did not appear");
      desktop.x("xdotool", ["windowfocus", "--sync", windowId]);
      await page.invoke("writeClipboardText", { text: "before the copy" });

      await page.execute(`window.__events = [];
        window.__onEvent = window.__QUORVEL__.transformCallback((event) => window.__events.push(event));`);
      const onEvent = await page.execute(`return window.__onEvent;`);
      const copyScript = [
        "-e",
        'tell application "System Events"',
        "-e",
        '    keystroke "c" using {command down}',
        "-e",
        "end tell",
      ];
      const started = await page.invoke("spawnProgram", { program: "osascript", args: copyScript, onEvent });
      assert.equal(started.ok, true, JSON.stringify(started));
      assert.equal(typeof started.value, "number");
      await page.waitFor(`window.__events.some((event) => event.event === "Terminated")`);
      const events = await page.execute(`return window.__events;`);
      assert.deepEqual(events.at(-1), { event: "Terminated", payload: { code: 0, signal: null } });

      const deadline = Date.now() + 3000;
      let clipboard = "";
      while (Date.now() < deadline && clipboard !== selected) {
        clipboard = (await page.invoke("readClipboardText")).value;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      assert.equal(clipboard, selected);

      const refused = await page.invoke("spawnProgram", {
        program: "osascript",
        args: ["-e", 'do shell script "touch /tmp/owned"'],
        onEvent,
      });
      assert.equal(refused.ok, false);
    } finally {
      textWindow.kill();
    }
  });

  test("the dispatcher calls listeners newest first, by window label", async () => {
    const calls = await page.execute(`
      const calls = [];
      const q = window.__QUORVEL__;
      const add = (name, label) => q.listen("e2e://order", (event) => calls.push(name + ":" + event.id), label);
      return Promise.all([add("all", null), add("main", "main"), add("other", "other")]).then(() => {
        q.dispatchEvent("e2e://order", "main", 1);
        q.dispatchEvent("e2e://order", "other", 2);
        q.dispatchEvent("e2e://order", null, 3);
        return calls.map((call) => call.replace(/:\\d+$/, ""));
      });`);
    assert.deepEqual(calls, ["main", "all", "other", "all", "other", "main", "all"]);

    const badName = await page.executeAsync(`const done = arguments[0];
      window.__QUORVEL__.listen("bad name", () => {}).then(() => done("accepted"), (error) => done(String(error)));`);
    assert.match(badName, /invalid event name/);
  });

  test("refused operations name themselves, and confirm is refused", async () => {
    assert.deepEqual(await page.invoke("app|show"), { ok: false, value: "app > show" });
    assert.deepEqual(await page.invoke("notification|all"), { ok: false, value: "notification > all" });
    const confirmed = await page.executeAsync(`const done = arguments[0];
      window.confirm("Sure?").then(() => done("resolved"), (error) => done(String(error)));`);
    assert.equal(confirmed, "dialog > confirm");
  });

  if (way.transport === "socket") {
    // Last: the page goes on by WebKit's messages.
    test("requests waiting when the socket's connection closes fail with a message, and the next ones go by WebKit's messages", async () => {
      assert.deepEqual(
        await page.executeAsync(`const done = arguments[0];
          window.__QUORVEL__.invoke("store|set", { path: "e2e-socket.json", key: "pile", value: ${largeText(7)} })
            .then(() => done("stored"), (error) => done(String(error)));`),
        "stored",
      );
      // A page that reads nothing for a while: the answers it asked for pile up past what the host
      // keeps for it, and the host closes the connection.
      const waited = await page.executeAsync(`const done = arguments[0];
        const waiting = [];
        for (let i = 0; i < 12; i++) {
          waiting.push(window.__QUORVEL__.invoke("store|get", { path: "e2e-socket.json", key: "pile" })
            .then((value) => "answered with " + value.length, (error) => String(error)));
        }
        const until = Date.now() + 8000;
        while (Date.now() < until);
        Promise.all(waiting).then(done);`);
      assert.deepEqual(waited, Array(12).fill("the connection to the host closed before the answer came"));

      assert.deepEqual(await page.invoke("store|set", { path: "e2e-socket.json", key: "after", value: "y" }), {
        ok: true,
        value: null,
      });
      assert.equal(await page.execute(`return window.__QUORVEL__.transport;`), "messages");
      assert.deepEqual(await page.invoke("store|get", { path: "e2e-socket.json", key: "after" }), { ok: true, value: "y" });
    });
  }
});
