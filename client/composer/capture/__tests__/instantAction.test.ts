import { describe, expect, it } from "vitest";
import type { UsageInfo } from "../../../api/backendClient";
import type { InstantAction, OwnStyle } from "../../../storedSettings/types";
import { DesktopTurns } from "../desktopTurns";
import { createInstantRunner, runInstantAction, styleOfAction, type InstantHost } from "../instantAction";
import { useSettings } from "../../../storedSettings/settingsStore";

const noWait = { keysReleased: 0, pollInterval: 0, pollReads: 2 };
const roomy: UsageInfo = { used_messages: 1, message_limit: 10, char_limit: 100, subscription_name: "Free" };

interface World {
  clipboard: string | null;
  // What the copy keystroke puts on the clipboard; undefined when nothing is selected.
  selection?: string;
  usage?: UsageInfo;
  generateFails?: boolean;
  // Whether the source window still has the keyboard when the rewrite comes.
  focused?: boolean;
  pasteFails?: boolean;
}

// A clipboard, the window in front and the backend; what reaches the user or the window is logged.
function fakeWorld(world: World) {
  let clipboard = world.clipboard;
  const notes: { replaces: number; summary: string; body: string }[] = [];
  const typed: string[] = [];
  const requests: unknown[] = [];
  const host: InstantHost = {
    readClipboardText: () => Promise.resolve(clipboard),
    writeClipboardText: (text) => {
      clipboard = text;
      return Promise.resolve();
    },
    runCopyScript: () => {
      if (world.selection !== undefined) clipboard = world.selection;
      return Promise.resolve();
    },
    captureSource: () => Promise.resolve({ capture: 7, pasteBack: true, application: "Editor" }),
    captureSourceFocused: (capture) => Promise.resolve(capture === 7 && (world.focused ?? true)),
    pasteBack: ({ capture, text, restore }) => {
      if (world.pasteFails) return Promise.reject(new Error("Editor did not take the text"));
      typed.push(`${capture}:${text}`);
      clipboard = restore;
      return Promise.resolve();
    },
    usage: () => Promise.resolve(world.usage ?? roomy),
    generate: (request) => {
      requests.push(request);
      if (world.generateFails) return Promise.reject(new Error("Failed to generate response"));
      return Promise.resolve({ analysis: { generatedText: `REWRITTEN ${request.message}` } } as never);
    },
    notify: (replaces, summary, body) => {
      notes.push({ replaces, summary, body });
      return Promise.resolve(41);
    },
  };
  return { host, notes, typed, requests, clipboard: () => clipboard };
}

const professional: InstantAction = { shortcut: "Ctrl+Alt+P", style: "professional", effect: "replace" };
const own: OwnStyle = { id: "o1", name: "Pirate", emoji: "🏴", basedOn: "funny", instructions: "Arr." };

describe("an instant action", () => {
  it.each([
    {
      name: "replaces the selection and gives the clipboard back",
      world: { clipboard: "mine", selection: "hello" },
      action: professional,
      typed: ["7:REWRITTEN hello"],
      clipboard: "mine",
      summaries: ["Rewriting as 💼 Professional…", "Replaced with the Professional rewrite — Ctrl+Z in the app undoes it"],
    },
    {
      name: "copies the rewrite without typing",
      world: { clipboard: "mine", selection: "hello" },
      action: { ...professional, effect: "copy" as const },
      typed: [],
      clipboard: "REWRITTEN hello",
      summaries: ["Rewriting as 💼 Professional…", "Rewrite copied"],
    },
    {
      name: "sends nothing when nothing is selected",
      world: { clipboard: "mine" },
      action: professional,
      typed: [],
      clipboard: "mine",
      summaries: ["Nothing selected"],
      sent: 0,
    },
    {
      name: "sends nothing at the message limit",
      world: { clipboard: "mine", selection: "hello", usage: { ...roomy, used_messages: 10 } },
      action: professional,
      typed: [],
      clipboard: "mine",
      summaries: ["Rewriting as 💼 Professional…", "Message limit reached"],
      sent: 0,
    },
    {
      name: "sends nothing over the character limit",
      world: { clipboard: "mine", selection: "x".repeat(100) },
      action: professional,
      typed: [],
      clipboard: "mine",
      summaries: ["Rewriting as 💼 Professional…", "Character limit reached"],
      sent: 0,
    },
    {
      name: "says so when no model answers",
      world: { clipboard: "mine", selection: "hello", generateFails: true },
      action: professional,
      typed: [],
      clipboard: "mine",
      summaries: ["Rewriting as 💼 Professional…", "No writing model could be reached"],
    },
    {
      name: "types nothing once the focus moved, and copies the rewrite",
      world: { clipboard: "mine", selection: "hello", focused: false },
      action: professional,
      typed: [],
      clipboard: "REWRITTEN hello",
      summaries: ["Rewriting as 💼 Professional…", "Rewrite copied, nothing typed"],
    },
    {
      name: "copies the rewrite when the paste back fails",
      world: { clipboard: "mine", selection: "hello", pasteFails: true },
      action: professional,
      typed: [],
      clipboard: "REWRITTEN hello",
      summaries: ["Rewriting as 💼 Professional…", "Rewrite copied, nothing typed"],
    },
  ])("$name", async ({ world, action, typed, clipboard, summaries, sent }) => {
    const fake = fakeWorld(world);
    await runInstantAction(action, [], fake.host, noWait);
    expect(fake.typed).toEqual(typed);
    expect(fake.clipboard()).toBe(clipboard);
    expect(fake.notes.map((note) => note.summary)).toEqual(summaries);
    // One notification, replaced: every one after the first names the first one's number.
    expect(fake.notes.slice(1).every((note) => note.replaces === 41)).toBe(true);
    if (sent !== undefined) expect(fake.requests).toHaveLength(sent);
  });

  it("rewrites in an own style on its base style with its instructions", async () => {
    const fake = fakeWorld({ clipboard: null, selection: "hello" });
    await runInstantAction({ ...professional, style: "o1" }, [own], fake.host, noWait);
    expect(fake.requests).toEqual([
      expect.objectContaining({ message: "hello", style: "funny", custom_style: { name: "Pirate", instructions: "Arr." } }),
    ]);
    expect(fake.notes[0]?.summary).toBe("Rewriting as 🏴 Pirate…");
  });

  it("has no style once its own style was deleted", () => {
    expect(styleOfAction({ ...professional, style: "gone" }, [own])).toBeNull();
  });

  it("refuses a second press while one runs, with a notification", async () => {
    useSettings.getState().setInstantActions([professional]);
    const fake = fakeWorld({ clipboard: "mine", selection: "hello" });
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    const slow: InstantHost = { ...fake.host, usage: () => held.then(() => roomy) };
    const press = createInstantRunner(slow, new DesktopTurns(), noWait);
    press(0);
    await new Promise((resolve) => setTimeout(resolve, 10));
    press(0);
    expect(fake.notes.map((note) => note.summary)).toContain("An instant action is already running");
    release();
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(fake.typed).toEqual(["7:REWRITTEN hello"]);
  });
});
