import type { DesktopPlatform } from "../api/buildSettings";
import { acceleratorToSymbols, symbolsToAccelerator } from "../storedSettings/accelerator";

export const defaultShortcut = "Shift+CommandOrControl+I";

/** The parts of a key press the recorder reads; a DOM or React keyboard event fits. */
export interface KeyPress {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// ---- macOS -----------------------------------------------------------------------------------

const macModifierKeys = new Set(["META", "CONTROL", "ALT", "SHIFT"]);

function macShortcut(press: KeyPress): string | null {
  const symbols: string[] = [];
  if (press.metaKey) symbols.push("⌘");
  if (press.ctrlKey) symbols.push("⌃");
  if (press.altKey) symbols.push("⌥");
  if (press.shiftKey) symbols.push("⇧");
  const key = press.key.toUpperCase();
  if (!macModifierKeys.has(key)) symbols.push(key);
  return symbols.length > 0 ? symbolsToAccelerator(symbols.join("+")) : null;
}

// ---- Linux -----------------------------------------------------------------------------------

// Presses of these keys only change the modifier flags; they are never the shortcut's key.
const linuxModifierKeys = new Set(["Control", "Shift", "Alt", "AltGraph", "Meta", "Super", "Hyper", "OS"]);
const linuxModifierCodes = new Set([
  "ControlLeft", "ControlRight", "ShiftLeft", "ShiftRight", "AltLeft", "AltRight",
  "MetaLeft", "MetaRight", "OSLeft", "OSRight",
]);

// Keys whose meaning does not depend on the keyboard layout, named by their physical code in the
// host's spelling. The keypad goes by code so that, with Num Lock off, keypad 7 is not taken for
// Home. "NumSubstract" is how the host spells it. F21–F24 are left out: the host parses them but
// has no key code to register.
const linuxNamedCodes = new Map<string, string>([
  ["Space", "Space"],
  ["Enter", "Enter"],
  ["Tab", "Tab"],
  ["Backspace", "Backspace"],
  ["Delete", "Delete"],
  ["Insert", "Insert"],
  ["Home", "Home"],
  ["End", "End"],
  ["PageUp", "PageUp"],
  ["PageDown", "PageDown"],
  ["ArrowUp", "Up"],
  ["ArrowDown", "Down"],
  ["ArrowLeft", "Left"],
  ["ArrowRight", "Right"],
  ["NumpadEnter", "NumEnter"],
  ["NumpadAdd", "NumAdd"],
  ["NumpadSubtract", "NumSubstract"],
  ["NumpadDivide", "NumDivide"],
  ["AudioVolumeUp", "VolumeUp"],
  ["AudioVolumeDown", "VolumeDown"],
  ...Array.from({ length: 10 }, (_, digit): [string, string] => [`Numpad${digit}`, `Num${digit}`]),
  ...Array.from({ length: 20 }, (_, index): [string, string] => [`F${index + 1}`, `F${index + 1}`]),
]);

// Punctuation the host takes as the character itself. It has no name for "=" or "-", and its
// "\" has no key code, so the backslash goes by name.
const linuxPunctuation = new Map<string, string>([
  ["`", "`"], ["[", "["], ["]", "]"], [",", ","], ["=", "="], ["-", "-"],
  [".", "."], ["'", "'"], [";", ";"], ["/", "/"], ["\\", "Backslash"],
]);

const punctuationByCode = new Map<string, string>([
  ["Backquote", "`"], ["BracketLeft", "["], ["BracketRight", "]"], ["Comma", ","], ["Equal", "="],
  ["Minus", "-"], ["Period", "."], ["Quote", "'"], ["Semicolon", ";"], ["Slash", "/"],
  ["Backslash", "Backslash"],
]);

// The host finds the key through the current layout (the key that types "a"), so a character the
// press produced names the pressed key best. When the press produced something else (Shift+1 gives
// "!", a Cyrillic layout gives "л"), the US-layout position from `code` stands in.
function linuxKeyName(press: KeyPress): string | null {
  const named = linuxNamedCodes.get(press.code);
  if (named !== undefined) return named;
  if (/^[a-z0-9]$/i.test(press.key)) return press.key.toUpperCase();
  const punctuation = linuxPunctuation.get(press.key);
  if (punctuation !== undefined) return punctuation;
  const position = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(press.code);
  if (position) return position[1] ?? position[2] ?? null;
  return punctuationByCode.get(press.code) ?? null;
}

function linuxShortcut(press: KeyPress): string | null {
  const pieces: string[] = [];
  // CommandOrControl is Ctrl on Linux and keeps the setting usable on a Mac as well.
  if (press.ctrlKey) pieces.push("CommandOrControl");
  if (press.metaKey) pieces.push("Super");
  if (press.altKey) pieces.push("Alt");
  if (press.shiftKey) pieces.push("Shift");
  if (!linuxModifierKeys.has(press.key) && !linuxModifierCodes.has(press.code)) {
    const key = linuxKeyName(press);
    // A key the host cannot register would leave a shortcut that never fires.
    if (key === null) return null;
    pieces.push(key);
  }
  return pieces.length > 0 ? pieces.join("+") : null;
}

/** The shortcut a key press records, or null when it gives nothing to store. */
export function shortcutFromKeyPress(press: KeyPress, platform: DesktopPlatform): string | null {
  return platform === "macos" ? macShortcut(press) : linuxShortcut(press);
}

// ---- Display ---------------------------------------------------------------------------------

const linuxWordByName = new Map<string, string>([
  ["commandorcontrol", "Ctrl"], ["commandorctrl", "Ctrl"], ["cmdorctrl", "Ctrl"], ["cmdorcontrol", "Ctrl"],
  ["control", "Ctrl"], ["ctrl", "Ctrl"],
  ["command", "Super"], ["cmd", "Super"], ["super", "Super"], ["meta", "Super"],
  ["alt", "Alt"], ["option", "Alt"],
  ["shift", "Shift"],
]);

/** The stored shortcut as the field shows it: key symbols on a Mac, the desktop's key words on Linux. */
export function shortcutForDisplay(accelerator: string, platform: DesktopPlatform): string {
  if (platform === "macos") return acceleratorToSymbols(accelerator);
  return accelerator
    .split("+")
    .map((piece) => piece.trim())
    .map((piece) => linuxWordByName.get(piece.toLowerCase()) ?? piece)
    .join("+");
}

// ---- Usability -------------------------------------------------------------------------------

// The modifier names the host accepts, compared without regard to case as the host does.
const hostModifiers = new Set([
  "shift", "control", "ctrl", "option", "alt", "command", "cmd", "super",
  "commandorcontrol", "commandorctrl", "cmdorctrl", "cmdorcontrol",
]);

/**
 * Whether the text can serve as a global shortcut: modifiers followed by one key, or a function
 * key alone. Modifiers only, or a lone key that types something, would never fire or would take
 * that key from every other application.
 */
export function isUsableGlobalShortcut(accelerator: string): boolean {
  const pieces = accelerator.split("+").map((piece) => piece.trim().toLowerCase());
  const key = pieces.pop();
  if (key === undefined || key === "" || hostModifiers.has(key)) return false;
  if (!pieces.every((piece) => hostModifiers.has(piece))) return false;
  return pieces.length > 0 || /^f(?:[1-9]|1[0-9]|2[0-4])$/.test(key);
}
