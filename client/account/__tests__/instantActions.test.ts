import { describe, expect, it } from "vitest";
import { instantActionsOf } from "../../storedSettings/record";
import { shortcutConflict } from "../InstantActionsField";

const row = (shortcut: string) => ({ shortcut, style: "professional", effect: "replace" as const });

describe("instant action shortcuts", () => {
  it.each([
    { rows: ["Ctrl+Alt+P"], at: 0, problem: null },
    { rows: [""], at: 0, problem: null },
    { rows: ["P"], at: 0, problem: "A shortcut needs a modifier key." },
    { rows: ["CommandOrControl+Shift+I"], at: 0, problem: "This is the main shortcut." },
    { rows: ["ctrl+shift+i"], at: 0, problem: "This is the main shortcut." },
    { rows: ["Ctrl+Alt+P", "Control+Alt+P"], at: 1, problem: "Action 1 has this shortcut." },
    // The first row that has it keeps it.
    { rows: ["Ctrl+Alt+P", "Control+Alt+P"], at: 0, problem: null },
  ])("$rows at $at: $problem", ({ rows, at, problem }) => {
    expect(shortcutConflict(rows.map(row), at, "Shift+CommandOrControl+I")).toBe(problem);
  });
});

describe("stored instant actions", () => {
  it.each([
    { name: "a file from before they existed", stored: undefined, kept: [] },
    { name: "a damaged member", stored: "Ctrl+P", kept: [] },
    {
      name: "rows in a shape that cannot run",
      stored: [row("Ctrl+Alt+P"), { shortcut: "Ctrl+Alt+Q", style: "casual", effect: "explode" }, null],
      kept: [row("Ctrl+Alt+P")],
    },
    { name: "more than eight", stored: Array.from({ length: 10 }, (_, i) => row(`Ctrl+Alt+${i}`)), kept: Array.from({ length: 8 }, (_, i) => row(`Ctrl+Alt+${i}`)) },
  ])("$name", ({ stored, kept }) => {
    expect(instantActionsOf({ instantActions: stored as never })).toEqual(kept);
  });
});
