import { describe, expect, it } from "vitest";
import {
  defaultShortcut,
  isUsableGlobalShortcut,
  shortcutForDisplay,
  shortcutFromKeyPress,
  type KeyPress,
} from "../shortcutKeys";

type Held = Partial<Pick<KeyPress, "metaKey" | "ctrlKey" | "altKey" | "shiftKey">>;
const press = (key: string, code: string, held: Held = {}): KeyPress => ({
  key,
  code,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...held,
});

describe("shortcutFromKeyPress on macOS", () => {
  it.each([
    ["Command+Shift+K", press("k", "KeyK", { metaKey: true, shiftKey: true }), "CommandOrControl+Shift+K"],
    ["Control+Option+Delete", press("Delete", "Delete", { ctrlKey: true, altKey: true }), "Control+Alt+DELETE"],
    ["all four modifiers keep their order", press("a", "KeyA", { shiftKey: true, altKey: true, ctrlKey: true, metaKey: true }), "CommandOrControl+Control+Alt+Shift+A"],
    ["a letter alone", press("k", "KeyK"), "K"],
    ["Shift alone", press("Shift", "ShiftLeft", { shiftKey: true }), "Shift"],
    ["Command held while Option goes down", press("Alt", "AltLeft", { metaKey: true, altKey: true }), "CommandOrControl+Alt"],
  ])("%s", (_, keys, shortcut) => {
    expect(shortcutFromKeyPress(keys, "macos")).toBe(shortcut);
  });

  it("gives nothing for a modifier key whose flag is not set", () => {
    expect(shortcutFromKeyPress(press("Meta", "MetaLeft"), "macos")).toBeNull();
  });
});

describe("shortcutFromKeyPress on Linux", () => {
  it.each([
    ["Ctrl+Shift+K", press("K", "KeyK", { ctrlKey: true, shiftKey: true }), "CommandOrControl+Shift+K"],
    ["Ctrl+Alt+Delete", press("Delete", "Delete", { ctrlKey: true, altKey: true }), "CommandOrControl+Alt+Delete"],
    ["all four modifiers keep their order", press("a", "KeyA", { shiftKey: true, altKey: true, metaKey: true, ctrlKey: true }), "CommandOrControl+Super+Alt+Shift+A"],
    ["a letter alone", press("k", "KeyK"), "K"],
    ["Shift alone", press("Shift", "ShiftLeft", { shiftKey: true }), "Shift"],
    ["Ctrl held while Super goes down", press("Meta", "MetaLeft", { ctrlKey: true, metaKey: true }), "CommandOrControl+Super"],
    ["Ctrl+Shift+1 names the digit, not \"!\"", press("!", "Digit1", { ctrlKey: true, shiftKey: true }), "CommandOrControl+Shift+1"],
    ["Super+Space", press(" ", "Space", { metaKey: true }), "Super+Space"],
    // The host finds letters through the layout, so the letter typed wins over the US position.
    ["an AZERTY A (at the US Q position)", press("a", "KeyQ", { ctrlKey: true }), "CommandOrControl+A"],
    ["a Cyrillic layout falls back to the position", press("л", "KeyK", { ctrlKey: true }), "CommandOrControl+K"],
    ["an arrow", press("ArrowUp", "ArrowUp", { altKey: true }), "Alt+Up"],
    ["keypad 7 with Num Lock off", press("Home", "Numpad7", { ctrlKey: true }), "CommandOrControl+Num7"],
    ["keypad minus in the host's spelling", press("-", "NumpadSubtract", { ctrlKey: true }), "CommandOrControl+NumSubstract"],
    ["Enter", press("Enter", "Enter", { ctrlKey: true }), "CommandOrControl+Enter"],
    ["F5 alone", press("F5", "F5"), "F5"],
    ["punctuation as typed", press("=", "Equal", { ctrlKey: true }), "CommandOrControl+="],
    ["shifted punctuation by position", press("?", "Slash", { ctrlKey: true, shiftKey: true }), "CommandOrControl+Shift+/"],
    // "\" parses on the host but has no key code there; the name does.
    ["backslash by name", press("\\", "Backslash", { ctrlKey: true }), "CommandOrControl+Backslash"],
  ])("%s", (_, keys, shortcut) => {
    expect(shortcutFromKeyPress(keys, "linux")).toBe(shortcut);
  });

  it.each([
    ["a key the host cannot register", press("F21", "F21", { ctrlKey: true })],
    ["a key the host has no name for", press("PrintScreen", "PrintScreen", { ctrlKey: true })],
    ["AltGr alone, which sets no flag", press("AltGraph", "AltRight")],
  ])("gives nothing for %s", (_, keys) => {
    expect(shortcutFromKeyPress(keys, "linux")).toBeNull();
  });
});

describe("shortcutForDisplay", () => {
  it.each([
    [defaultShortcut, "macos", "⇧+⌘+I"],
    [defaultShortcut, "linux", "Shift+Ctrl+I"],
    ["Control+Alt+DELETE", "macos", "⌃+⌥+DELETE"],
    ["Control+Alt+DELETE", "linux", "Ctrl+Alt+DELETE"],
    ["CommandOrControl+Super+Alt+Shift+Num7", "linux", "Ctrl+Super+Alt+Shift+Num7"],
    ["cmdorctrl + option + K", "linux", "Ctrl+Alt+K"],
    ["Cmd+Meta+Command+Ctrl+Space", "linux", "Super+Super+Super+Ctrl+Space"],
    ["", "linux", ""],
    ["", "macos", ""],
  ] as const)("%j on %s shows %j", (accelerator, platform, shown) => {
    expect(shortcutForDisplay(accelerator, platform)).toBe(shown);
  });
});

describe("isUsableGlobalShortcut", () => {
  it.each([
    [defaultShortcut, true],
    ["Control+Alt+DELETE", true],
    ["Super+Space", true],
    ["shift+k", true],
    ["F1", true],
    ["f24", true],
    ["", false],
    ["Shift", false],
    ["CommandOrControl+Shift", false],
    ["K", false],
    ["Space", false],
    ["F25", false],
    ["F0", false],
    // What a Mac records for Command+Space and Command+"+": the key is blank or lost in the separator.
    ["CommandOrControl+ ", false],
    ["CommandOrControl++", false],
    ["K+Shift", false],
    // The host has no modifier called Meta.
    ["Meta+K", false],
  ])("%j → %s", (accelerator, usable) => {
    expect(isUsableGlobalShortcut(accelerator)).toBe(usable);
  });
});
