import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createCaptureRunner, captureSelection, hostCapture, type CaptureHost } from "../captureSelection";
import { copyScriptArgs } from "../copyScript";
import { DesktopTurns } from "../desktopTurns";

type Failing = "firstRead" | "laterRead" | "copy" | "focus" | "show" | "write";

interface Setup {
  clipboard: string | null;
  // What the copy keystroke puts on the clipboard, `landsAfter` ms after the script has ended;
  // left out when nothing is selected.
  selection?: string | null;
  landsAfter?: number;
  failing?: Failing;
  // What the program offers as HTML beside whatever the clipboard holds; left out for a host that cannot read it.
  html?: string | null;
}

const scriptRunsMs = 30;

// A clipboard, an editor and a window, with every call logged at the fake clock's time.
// A call that fails is logged with a trailing "✗".
function fakeHost({ clipboard: initial, selection, landsAfter = 0, failing, html }: Setup) {
  const start = Date.now();
  const log: string[] = [];
  let clipboard = initial;
  let editor: string | undefined;
  let reads = 0;

  const call = (entry: string, fails: boolean): Promise<void> => {
    log.push(`${Date.now() - start} ${entry}${fails ? " ✗" : ""}`);
    return fails ? Promise.reject(new Error(`${entry} failed`)) : Promise.resolve();
  };

  const host: CaptureHost = {
    async readClipboardText() {
      reads++;
      await call("read", failing === (reads === 1 ? "firstRead" : "laterRead"));
      return clipboard;
    },
    async writeClipboardText(text) {
      await call(`write ${JSON.stringify(text)}`, failing === "write");
      clipboard = text;
    },
    async runCopyScript() {
      await call("copy", failing === "copy");
      await new Promise((resolve) => setTimeout(resolve, scriptRunsMs));
      log.push(`${Date.now() - start} copy ended`);
      if (selection !== undefined) setTimeout(() => (clipboard = selection), landsAfter);
    },
    setFocus: () => call("focus", failing === "focus"),
    show: () => call("show", failing === "show"),
    setMessage(text) {
      log.push(`${Date.now() - start} message ${JSON.stringify(text)}`);
      editor = text;
    },
  };
  if (html !== undefined) host.readClipboardHtml = () => Promise.resolve(html);
  return { host, log, clipboard: () => clipboard, editor: () => editor };
}

// The copy script is started at 200 ms and ends at 230 ms; the clipboard is read every 50 ms after.
const readsFrom280 = (count: number) => Array.from({ length: count }, (_, i) => `${280 + 50 * i} read`);
const through = (time: number, ...calls: string[]) => calls.map((entry) => `${time} ${entry}`);

async function capture(setup: Setup) {
  const fake = fakeHost(setup);
  const done = captureSelection(fake.host);
  await vi.runAllTimersAsync();
  await expect(done).resolves.toBeUndefined();
  return fake;
}

let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("captureSelection", () => {
  it.each<{ name: string; setup: Setup; log: string[]; editor: string; clipboard: string | null }>([
    {
      name: "a selection seen on the first read",
      setup: { clipboard: "mine", selection: "picked" },
      log: ["0 read", "200 copy", "230 copy ended", ...readsFrom280(1), ...through(280, 'message "picked"', "focus", "show", 'write "mine"')],
      editor: "picked",
      clipboard: "mine",
    },
    {
      name: "a selection that lands late, seen on the third read",
      setup: { clipboard: "mine", selection: "picked", landsAfter: 120 },
      log: ["0 read", "200 copy", "230 copy ended", ...readsFrom280(3), ...through(380, 'message "picked"', "focus", "show", 'write "mine"')],
      editor: "picked",
      clipboard: "mine",
    },
    {
      name: "no selection: ten reads, then the clipboard text as it is",
      setup: { clipboard: "mine" },
      log: ["0 read", "200 copy", "230 copy ended", ...readsFrom280(10), ...through(730, 'message "mine"', "focus", "show", 'write "mine"')],
      editor: "mine",
      clipboard: "mine",
    },
    {
      name: "a copy that leaves no text where there was text",
      setup: { clipboard: "mine", selection: null },
      log: ["0 read", "200 copy", "230 copy ended", ...readsFrom280(1), ...through(280, 'message ""', "focus", "show", 'write "mine"')],
      editor: "",
      clipboard: "mine",
    },
    {
      name: "a clipboard with no text: nothing to write back",
      setup: { clipboard: null, selection: "picked" },
      log: ["0 read", "200 copy", "230 copy ended", ...readsFrom280(1), ...through(280, 'message "picked"', "focus", "show")],
      editor: "picked",
      clipboard: "picked",
    },
    {
      name: 'a clipboard holding "": nothing to write back',
      setup: { clipboard: "", selection: "picked", landsAfter: 70 },
      log: ["0 read", "200 copy", "230 copy ended", ...readsFrom280(2), ...through(330, 'message "picked"', "focus", "show")],
      editor: "picked",
      clipboard: "picked",
    },
    {
      name: "no text and no selection",
      setup: { clipboard: null },
      log: ["0 read", "200 copy", "230 copy ended", ...readsFrom280(10), ...through(730, 'message ""', "focus", "show")],
      editor: "",
      clipboard: null,
    },
  ])("$name", async ({ setup, log, editor, clipboard }) => {
    const fake = await capture(setup);

    expect(fake.log).toEqual(log);
    expect(fake.editor()).toBe(editor);
    expect(fake.clipboard()).toBe(clipboard);
  });

  // Whatever fails after the first read, the user's clipboard text is put back.
  it.each<{ failing: Failing; log: string[]; editor: string | undefined; clipboard: string }>([
    {
      failing: "firstRead",
      log: ["0 read ✗"],
      editor: undefined,
      clipboard: "mine",
    },
    {
      failing: "copy",
      log: ["0 read", "200 copy ✗", '200 write "mine"'],
      editor: undefined,
      clipboard: "mine",
    },
    {
      failing: "laterRead",
      log: ["0 read", "200 copy", "230 copy ended", "280 read ✗", '280 write "mine"'],
      editor: undefined,
      clipboard: "mine",
    },
    {
      failing: "focus",
      log: ["0 read", "200 copy", "230 copy ended", ...readsFrom280(1), ...through(280, 'message "picked"', "focus ✗", 'write "mine"')],
      editor: "picked",
      clipboard: "mine",
    },
    {
      failing: "show",
      log: ["0 read", "200 copy", "230 copy ended", ...readsFrom280(1), ...through(280, 'message "picked"', "focus", "show ✗", 'write "mine"')],
      editor: "picked",
      clipboard: "mine",
    },
    {
      failing: "write",
      log: ["0 read", "200 copy", "230 copy ended", ...readsFrom280(1), ...through(280, 'message "picked"', "focus", "show", 'write "mine" ✗')],
      editor: "picked",
      // The selection stays: the user's text could not be put back.
      clipboard: "picked",
    },
  ])("a failing $failing ends the capture quietly", async ({ failing, log, editor, clipboard }) => {
    const fake = await capture({ clipboard: "mine", selection: "picked", failing });

    expect(fake.log).toEqual(log);
    expect(fake.editor()).toBe(editor);
    expect(fake.clipboard()).toBe(clipboard);
    expect(consoleError).toHaveBeenCalledTimes(1);
  });
});

describe("what a capture tells paste back", () => {
  it.each([
    { name: "the selection and the user's clipboard text", setup: { clipboard: "mine", selection: "picked" }, told: ["picked", "mine", null] },
    { name: "the clipboard text when nothing was selected", setup: { clipboard: "mine" }, told: ["mine", "mine", null] },
    { name: "no saved text over an empty clipboard", setup: { clipboard: null, selection: "picked" }, told: ["picked", null, null] },
    {
      name: "the selection's formatting when its program offers some",
      setup: { clipboard: "mine", selection: "picked", html: "<b>picked</b>" },
      told: ["picked", "mine", "<b>picked</b>"],
    },
    {
      // The HTML would be that of the user's own clipboard text, not of a selection.
      name: "no formatting when nothing was selected",
      setup: { clipboard: "mine", html: "<b>mine</b>" },
      told: ["mine", "mine", null],
    },
  ])("is $name, once the editor holds the text", async ({ setup, told }) => {
    const fake = fakeHost(setup);
    const captured = vi.fn(() => fake.log.push("told"));
    const done = captureSelection({ ...fake.host, captured });
    await vi.runAllTimersAsync();
    await done;
    expect(captured.mock.calls).toEqual([told]);
    expect(fake.log.indexOf("told")).toBe(fake.log.findIndex((entry) => entry.includes(" message ")) + 1);
  });

  it("is nothing when the copy script could not run", async () => {
    const fake = fakeHost({ clipboard: "mine", failing: "copy" });
    const captured = vi.fn();
    const done = captureSelection({ ...fake.host, captured });
    await vi.runAllTimersAsync();
    await done;
    expect(captured).not.toHaveBeenCalled();
  });
});

describe("createCaptureRunner", () => {
  const copies = (log: string[]) => log.filter((entry) => entry.endsWith(" copy")).length;

  // A capture of "picked" over the user's "mine" runs from 0 to 280 ms; the selection is on
  // the clipboard from 230 ms until the write back at 280 ms.
  it.each([
    { secondPressAt: 0, when: "in the same moment" },
    { secondPressAt: 100, when: "before the copy keystroke" },
    { secondPressAt: 250, when: "while the selection is on the clipboard" },
  ])("drops a press $when and leaves the user's text on the clipboard", async ({ secondPressAt }) => {
    const fake = fakeHost({ clipboard: "mine", selection: "picked" });
    const press = createCaptureRunner(fake.host);

    press();
    await vi.advanceTimersByTimeAsync(secondPressAt);
    press();
    await vi.runAllTimersAsync();

    expect(copies(fake.log)).toBe(1);
    expect(fake.log.at(-1)).toBe('280 write "mine"');
    expect(fake.editor()).toBe("picked");
    expect(fake.clipboard()).toBe("mine");
  });

  it("starts a new capture on a press after the last one has ended", async () => {
    const fake = fakeHost({ clipboard: "mine", selection: "picked" });
    const press = createCaptureRunner(fake.host);

    press();
    await vi.runAllTimersAsync();
    press();
    press();
    await vi.runAllTimersAsync();

    expect(copies(fake.log)).toBe(2);
    expect(fake.clipboard()).toBe("mine");
  });

  it("waits for a paste back under way, then captures once", async () => {
    const fake = fakeHost({ clipboard: "mine", selection: "picked" });
    const turns = new DesktopTurns();
    let finishPasteBack = () => {};
    void turns.startPasteBack(() => new Promise<void>((resolve) => (finishPasteBack = resolve)));
    const press = createCaptureRunner(fake.host, turns);

    press();
    press();
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.log).toEqual([]);
    finishPasteBack();
    await vi.runAllTimersAsync();

    expect(copies(fake.log)).toBe(1);
    expect(fake.editor()).toBe("picked");
    expect(fake.clipboard()).toBe("mine");
  });

  it("returns before the capture has ended", () => {
    const fake = fakeHost({ clipboard: "mine", selection: "picked" });

    createCaptureRunner(fake.host)();

    expect(fake.log).toEqual(["0 read"]);
  });
});

describe("the copy script", () => {
  it("is passed as one -e argument per line, indentation kept", () => {
    expect(copyScriptArgs).toEqual([
      "-e",
      'tell application "System Events"',
      "-e",
      '    keystroke "c" using {command down}',
      "-e",
      "end tell",
    ]);
  });

  describe("run through the host", () => {
    let spawn: { program: unknown; args: unknown; onEvent: number } | undefined;
    let callbacks: Map<number, (value: unknown) => void>;
    let spawnAnswer: () => Promise<unknown>;

    beforeEach(() => {
      vi.useRealTimers();
      spawn = undefined;
      callbacks = new Map();
      window.__QUORVEL__ = {
        windowLabels: ["main"],
        windowLabel: "main",
        invoke: (operation, args = {}) => {
          if (operation !== "spawnProgram") return Promise.reject(new Error(`unexpected ${operation}`));
          spawn = args as NonNullable<typeof spawn>;
          return spawnAnswer();
        },
        transformCallback: (callback) => {
          callbacks.set(callbacks.size + 1, callback as (value: unknown) => void);
          return callbacks.size;
        },
        listen: () => Promise.reject(new Error("unexpected listen")),
        transport: "messages",
        runCallback: () => {},
        dispatchEvent: () => {},
      };
    });

    afterEach(() => {
      delete window.__QUORVEL__;
    });

    const terminate = (code: number) => callbacks.get(spawn?.onEvent ?? -1)?.({ event: "Terminated", payload: { code, signal: null } });

    it("starts osascript and ends when the host reports the end, whatever the exit code", async () => {
      spawnAnswer = () => Promise.resolve(7);
      let ended = false;
      const running = hostCapture.runCopyScript().then(() => (ended = true));

      await vi.waitFor(() => expect(spawn).toBeDefined());
      expect(spawn).toMatchObject({ program: "osascript", args: copyScriptArgs });
      await Promise.resolve();
      expect(ended).toBe(false);

      terminate(1);
      await running;
      expect(ended).toBe(true);
    });

    it("ends when the host reports the end before answering the start", async () => {
      spawnAnswer = () => {
        terminate(0);
        return Promise.resolve(7);
      };
      await expect(hostCapture.runCopyScript()).resolves.toBeUndefined();
    });

    it("fails when the program cannot be started", async () => {
      spawnAnswer = () => Promise.reject(new Error("not found"));
      await expect(hostCapture.runCopyScript()).rejects.toThrow("not found");
    });
  });
});
