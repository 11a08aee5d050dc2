import { afterEach, beforeEach, describe, expect, it } from "vitest";
import table from "../../../host/bridge/operations.json";
import { setStartsAtLogin, startsAtLogin } from "../autostart";
import { listenToHost } from "../bridge";
import { writeClipboardText, readClipboardText } from "../clipboard";
import { captureSource, pasteBack } from "../pasteBack";
import { cancelLoopbackListener, startLoopbackListener } from "../loopback";
import { ProcessHandle } from "../process";
import { isShortcutRegistered, registerShortcut, unregisterShortcut } from "../shortcuts";
import { storeFile } from "../store";
import { openUrl, setFocus, show, showMessage } from "../window";

interface Call {
  operation: string;
  args: Record<string, unknown>;
}

// Stands in for what the host injects: records requests, keeps callbacks by id.
function installFakeHost(answers: Record<string, unknown> = {}) {
  const calls: Call[] = [];
  const callbacks = new Map<number, (value: unknown) => void>();
  let nextId = 100;
  const run = (id: number, value: unknown) => callbacks.get(id)?.(value);
  window.__QUORVEL__ = {
    transport: "messages",
    windowLabels: ["main"],
    windowLabel: "main",
    invoke: (operation, args = {}) => {
      calls.push({ operation, args });
      return Promise.resolve(answers[operation] ?? null);
    },
    transformCallback: (callback) => {
      callbacks.set(++nextId, callback as (value: unknown) => void);
      return nextId;
    },
    listen: (event, handler, windowLabel = null) => {
      const id = nextId++;
      callbacks.set(id, handler as (value: unknown) => void);
      calls.push({ operation: "listen", args: { event, windowLabel, handler: id } });
      return Promise.resolve(id);
    },
    runCallback: run,
    dispatchEvent: () => {},
  };
  return { calls, run };
}

afterEach(() => {
  delete window.__QUORVEL__;
});

describe("host operations", () => {
  it("use exactly the names and arguments of the shared operation table", async () => {
    const host = installFakeHost({ spawnProgram: 42, "oauth|start": 5000 });
    const store = storeFile("main.data");
    await Promise.all([
      registerShortcut("Shift+CommandOrControl+I", () => {}),
      isShortcutRegistered("Shift+CommandOrControl+I"),
      unregisterShortcut("Shift+CommandOrControl+I"),
      readClipboardText(),
      writeClipboardText("text"),
      new ProcessHandle("osascript", ["-e", "x"]).spawn(),
      openUrl("https://quorvel.test"),
      setFocus(),
      show(),
      showMessage("hello"),
      listenToHost("oauth://url", () => {}),
      store.set("k", 1),
      store.get("k"),
      store.has("k"),
      store.delete("k"),
      store.clear(),
      store.reset(),
      store.keys(),
      store.values(),
      store.entries(),
      store.length(),
      store.load(),
      store.save(),
      startLoopbackListener(),
      cancelLoopbackListener(5000),
      captureSource(),
      pasteBack({ capture: 1, text: "rewrite", restore: null }),
      startsAtLogin(),
      setStartsAtLogin(true),
    ]);

    const operations = table.operations as Record<string, { args: Record<string, string> }>;
    const used = new Set(host.calls.map((call) => call.operation));
    expect([...used].sort()).toEqual(Object.keys(operations).sort());
    for (const call of host.calls) {
      const declared = operations[call.operation];
      expect(declared, call.operation).toBeDefined();
      const required = Object.entries(declared?.args ?? {})
        .filter(([, kind]) => !kind.endsWith("?"))
        .map(([name]) => name);
      expect(Object.keys(call.args).sort(), call.operation).toEqual(
        expect.arrayContaining(required.sort()),
      );
      for (const name of Object.keys(call.args)) {
        expect(declared?.args, `${call.operation} ${name}`).toHaveProperty(name);
      }
    }
  });

  it("pass the page's own window label to window operations", async () => {
    const host = installFakeHost();
    await setFocus();
    await show();
    expect(host.calls.map((call) => call.args)).toEqual([{ label: "main" }, { label: "main" }]);
  });

  it("reject when no host is present", async () => {
    await expect(readClipboardText()).rejects.toThrow("host bridge is not available");
  });
});

describe("ProcessHandle", () => {
  let host: ReturnType<typeof installFakeHost>;
  let onEvent: number;

  beforeEach(async () => {
    host = installFakeHost({ spawnProgram: 4321 });
  });

  async function started(handle: ProcessHandle) {
    const child = await handle.spawn();
    onEvent = host.calls.find((call) => call.operation === "spawnProgram")?.args.onEvent as number;
    return child;
  }

  it("keeps the termination until a close listener is attached", async () => {
    const handle = new ProcessHandle("osascript", "-e");
    expect(handle.args).toEqual(["-e"]);
    const child = await started(handle);
    expect(child.pid).toBe(4321);

    host.run(onEvent, { event: "Stdout", payload: "dropped: nobody listens" });
    host.run(onEvent, { event: "Terminated", payload: { code: 0, signal: null } });
    const closes: unknown[] = [];
    handle.on("close", (termination) => closes.push(termination));
    handle.on("close", () => closes.push("second listener"));
    expect(closes).toEqual([{ code: 0, signal: null }]);
  });

  it("routes output to its child emitters in order", async () => {
    const handle = new ProcessHandle("osascript", []);
    const seen: string[] = [];
    handle.stdout.on("data", (line) => seen.push(`out 1 ${line}`));
    handle.stdout.on("data", (line) => seen.push(`out 2 ${line}`));
    handle.stderr.on("data", (line) => seen.push(`err ${line}`));
    handle.on("error", (message) => seen.push(`error ${message}`));
    handle.on("close", (termination) => seen.push(`close ${termination.code}`));
    await started(handle);

    host.run(onEvent, { event: "Stdout", payload: "a" });
    host.run(onEvent, { event: "Stderr", payload: "b" });
    host.run(onEvent, { event: "Error", payload: "bad line" });
    host.run(onEvent, { event: "Terminated", payload: { code: 3, signal: null } });
    expect(seen).toEqual(["out 1 a", "out 2 a", "err b", "error bad line", "close 3"]);
  });
});
