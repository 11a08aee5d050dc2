import { describe, expect, it } from "vitest";
import { acceleratorToSymbols, symbolsToAccelerator } from "../accelerator";

describe("acceleratorToSymbols", () => {
  it.each([
    ["Shift+CommandOrControl+I", "⇧+⌘+I"],
    ["Alt+Control+Space", "⌥+⌃+Space"],
    ["Shift + I", "⇧+I"],
    [" CommandOrControl +K ", "⌘+K"],
    // Only the four names are converted, and only when spelt exactly.
    ["Command+Super+Option+Ctrl+I", "Command+Super+Option+Ctrl+I"],
    ["shift+commandorcontrol+I", "shift+commandorcontrol+I"],
    ["Control+constructor", "⌃+constructor"],
  ])("%j gives %j", (accelerator, symbols) => {
    expect(acceleratorToSymbols(accelerator)).toBe(symbols);
  });
});

describe("symbolsToAccelerator", () => {
  it.each([
    ["⌘+⇧+K", "CommandOrControl+Shift+K"],
    ["⌥+⌃+Space", "Alt+Control+Space"],
    // Pieces are not trimmed: a symbol with a blank beside it is not in the table.
    ["⌘ + I", "⌘ + I"],
    ["⇧+ I", "Shift+ I"],
    ["Cmd+⌘+I", "Cmd+CommandOrControl+I"],
    ["⌘+toString", "CommandOrControl+toString"],
  ])("%j gives %j", (symbols, accelerator) => {
    expect(symbolsToAccelerator(symbols)).toBe(accelerator);
  });
});
