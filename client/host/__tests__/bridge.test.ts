import { afterEach, beforeEach, describe, expect, it } from "vitest";
import table from "../../../host/bridge/operations.json";
import { setStartsAtLogin, startsAtLogin } from "../autostart";
import { listenToHost } from "../bridge";
import { type OperationName, operationModules } from "../operations.generated";
import { readClipboardHtml, writeClipboardText, readClipboardText } from "../clipboard";
import { captureSourceFocused, notify } from "../notifications";
import { captureSource, pasteBack } from "../pasteBack";
import { cancelLoopbackListener, startLoopbackListener } from "../loopback";
import { ProcessHandle } from "../process";
import { isShortcutRegistered, registerShortcut, unregisterShortcut } from "../shortcuts";
import { storeFile } from "../store";
import { openUrl, setFocus, show, showMessage } from "../window";
import {
  chooseWritingModel,
  listModels,
  removeModelKey,
  saveModelKey,
  testModel,
  writingModel,
} from "../writingModel";

interface Call {
  operation: string;
  args: Record<string, unknown>;
}

// Stands in for what the host injects: records requests, keeps callbacks by id.
function installFakeHost(answers: Record<string, unknown> = {}) {
  const calls: Call[] = [];
  const callbacks = new Map<number, (value: unknown) => void>();
  const callbackIds = new Set<number>();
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
      callbackIds.add(nextId);
      return nextId;
    },
    listen: (event, handler, windowLabel = null) => {
      const id = nextId++;
      callbacks.set(id, handler as (value: unknown) => void);
      callbackIds.add(id);
      calls.push({ operation: "listen", args: { event, windowLabel, handler: id } });
      return Promise.resolve((answers.listen as number | undefined) ?? id);
    },
    runCallback: run,
    dispatchEvent: () => {},
  };
  return { calls, callbackIds, run };
}

afterEach(() => {
  delete window.__QUORVEL__;
});

interface TableOperation {
  module: string;
  thread: string;
  args: Record<string, string>;
  result: string;
}
const operations = table.operations as Record<string, TableOperation>;

// What a value of each argument kind looks like on the wire.
function hasKind(value: unknown, kind: string, callbacks: Set<number>): boolean {
  switch (kind) {
    case "string":
      return typeof value === "string";
    case "number":
      return typeof value === "number";
    case "capture":
      return Number.isInteger(value) && (value as number) >= 0;
    case "boolean":
      return typeof value === "boolean";
    case "callback":
      return typeof value === "number" && callbacks.has(value);
    case "string[]":
      return Array.isArray(value) && value.every((item) => typeof item === "string");
    case "object?":
      return value === undefined || value === null || (typeof value === "object" && !Array.isArray(value));
    case "string|null":
      return value === undefined || value === null || typeof value === "string";
    case "any":
      return value !== undefined;
    default:
      return false;
  }
}

// An answer of each result kind, and what the page's function makes of it.
const sampleAnswers: Record<string, unknown> = {
  null: null,
  boolean: true,
  number: 42,
  "string|null": "text",
  object: { capture: 1, pasteBack: true, application: "Gedit" },
  any: { nested: [1] },
  "string[]": ["a", "b"],
  "any[]": [1, "two"],
  "[string, any][]": [["a", 1]],
};

const store = storeFile("main.data");
// Every operation of the table through the page function that sends it.
const callers: Record<string, () => Promise<unknown>> = {
  registerShortcut: () => registerShortcut("Shift+CommandOrControl+I", () => {}),
  isShortcutRegistered: () => isShortcutRegistered("Shift+CommandOrControl+I"),
  unregisterShortcut: () => unregisterShortcut("Shift+CommandOrControl+I"),
  readClipboardText: () => readClipboardText(),
  readClipboardHtml: () => readClipboardHtml(),
  writeClipboardText: () => writeClipboardText("text", "<b>text</b>"),
  spawnProgram: () => new ProcessHandle("osascript", ["-e", "x"]).spawn().then((child) => child.pid),
  openUrl: () => openUrl("https://quorvel.test"),
  setFocus: () => setFocus(),
  show: () => show(),
  showMessage: () => showMessage("hello"),
  captureSource: () => captureSource(),
  pasteBack: () => pasteBack({ capture: 1, text: "rewrite", restore: null, html: "<b>rewrite</b>" }),
  captureSourceFocused: () => captureSourceFocused(1),
  notify: () => notify(0, "Rewrite copied", ""),
  listen: () => listenToHost("oauth://url", () => {}),
  "store|set": () => store.set("k", { any: "value" }),
  "store|get": () => store.get("k"),
  "store|has": () => store.has("k"),
  "store|delete": () => store.delete("k"),
  "store|clear": () => store.clear(),
  "store|reset": () => store.reset(),
  "store|keys": () => store.keys(),
  "store|values": () => store.values(),
  "store|entries": () => store.entries(),
  "store|length": () => store.length(),
  "store|load": () => store.load(),
  "store|save": () => store.save(),
  "oauth|start": () => startLoopbackListener(),
  "oauth|cancel": () => cancelLoopbackListener(5000),
  "autostart|get": () => startsAtLogin(),
  "autostart|set": () => setStartsAtLogin(true),
  "writingModel|get": () => writingModel(),
  "writingModel|set": () => chooseWritingModel({ kind: "ollama", baseUrl: "http://127.0.0.1:11434", model: "qwen" }),
  "writingModel|saveKey": () => saveModelKey("sk-test", "https://api.example.com/v1", false),
  "writingModel|removeKey": () => removeModelKey(),
  "writingModel|listModels": () => listModels("local", "http://127.0.0.1:1234/v1"),
  "writingModel|test": () => testModel({ kind: "local", baseUrl: "http://127.0.0.1:1234/v1", model: "m" }),
};

describe("host operations", () => {
  it("cover exactly the operations of the shared table", () => {
    expect(Object.keys(callers).sort()).toEqual(Object.keys(operations).sort());
  });

  it.each(Object.keys(callers))("%s sends the table's arguments and answers its result", async (name) => {
    const declared = operations[name];
    if (!declared) throw new Error(`${name} is not in the table`);
    const answer = sampleAnswers[declared.result];
    expect(answer, `result kind ${declared.result}`).toBeDefined();
    const host = installFakeHost({ [name]: answer });

    const resolved = await callers[name]?.();

    expect(host.calls.map((call) => call.operation)).toEqual([name]);
    const args = host.calls[0]?.args ?? {};
    for (const key of Object.keys(args)) expect(declared.args, `${name} sends ${key}`).toHaveProperty(key);
    for (const [argument, kind] of Object.entries(declared.args)) {
      expect(hasKind(args[argument], kind, host.callbackIds), `${name} ${argument}: ${kind}`).toBe(true);
    }
    // Operations that answer null tell the page only that they are done (null or undefined).
    if (declared.result === "null") expect(resolved ?? null).toBeNull();
    else expect(resolved).toEqual(answer);
  });

  it("are handled by the module the table names, as the generated types say", () => {
    const modules = new Set(table.modules);
    for (const [name, declared] of Object.entries(operations)) {
      const bar = name.indexOf("|");
      if (bar >= 0) {
        expect(name.slice(0, bar), name).toBe(declared.module);
        expect(modules.has(declared.module), name).toBe(true);
      }
      expect(operationModules[name as OperationName], name).toBe(declared.module);
    }
    expect(Object.keys(operationModules).sort()).toEqual(Object.keys(operations).sort());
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
