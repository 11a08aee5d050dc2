import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopPlatform } from "../../api/buildSettings";
import { registerShortcut, useGlobalShortcutSupport } from "../../host/shortcuts";
import { defaultSettings } from "../../storedSettings/record";
import { useSettings } from "../../storedSettings/settingsStore";
import { ShortcutField } from "../ShortcutField";

// The settings live in memory only.
vi.mock("../../host/store", () => ({
  storeFile: () => ({ get: async () => null, set: async () => null, delete: async () => true, save: async () => null }),
}));

// Not the default, so that putting it back cannot be mistaken for a reset.
const previous = "Alt+Shift+P";

beforeEach(() => {
  useSettings.setState({ ...defaultSettings });
  useGlobalShortcutSupport.setState({ missing: false });
});
afterEach(() => {
  cleanup();
  delete window.__QUORVEL__;
});

function showField(platform: DesktopPlatform = "linux") {
  const user = userEvent.setup();
  const view = render(<ShortcutField platform={platform} />);
  return { user, ...view };
}

const field = () => screen.getByRole<HTMLInputElement>("textbox", { name: "Keyboard Shortcut" });
const stored = () => useSettings.getState().shortcut;

describe("the row", () => {
  it.each([
    ["macos", "⇧+⌘+I"],
    ["linux", "Shift+Ctrl+I"],
  ] as const)("shows the default shortcut on %s as %j", (platform, shown) => {
    showField(platform);
    expect(field()).toHaveValue(shown);
  });

  it("focuses the field when the label is clicked", async () => {
    const { user } = showField();
    await user.click(screen.getByText("Keyboard Shortcut"));
    expect(field()).toHaveFocus();
  });

  it("puts the default back with Reset", async () => {
    useSettings.setState({ shortcut: previous });
    const { user } = showField();
    await user.click(screen.getByRole("button", { name: "Reset" }));
    expect(stored()).toBe(defaultSettings.shortcut);
    expect(field()).toHaveValue("Shift+Ctrl+I");
  });
});

describe("recording", () => {
  it("empties the setting on focus and shows the placeholder", async () => {
    const { user } = showField();
    await user.click(field());
    expect(stored()).toBe("");
    expect(field()).toHaveValue("");
    expect(field()).toHaveAttribute("placeholder", "Press keys...");
  });

  it.each([
    {
      platform: "macos",
      steps: [
        ["{Meta>}", "CommandOrControl"],
        ["{Shift>}", "CommandOrControl+Shift"],
        ["k", "CommandOrControl+Shift+K"],
      ],
      shown: "⌘+⇧+K",
    },
    {
      platform: "linux",
      steps: [
        ["{Control>}", "CommandOrControl"],
        ["{Shift>}", "CommandOrControl+Shift"],
        ["k", "CommandOrControl+Shift+K"],
      ],
      shown: "Ctrl+Shift+K",
    },
  ] as const)("replaces the setting with each key held on $platform", async ({ platform, steps, shown }) => {
    const { user } = showField(platform);
    await user.click(field());
    for (const [keys, shortcut] of steps) {
      await user.keyboard(keys);
      expect(stored()).toBe(shortcut);
    }
    expect(field()).toHaveValue(shown);
  });

  it.each([
    ["macos", "{Meta>}k{/Meta}"],
    ["linux", "{Control>}k{/Control}"],
  ] as const)("puts the previous shortcut back on Escape and leaves the field on %s", async (platform, keys) => {
    useSettings.setState({ shortcut: previous });
    const { user } = showField(platform);
    await user.click(field());
    await user.keyboard(keys);
    expect(stored()).toBe("CommandOrControl+K");

    await user.keyboard("{Escape}");
    expect(stored()).toBe(previous);
    expect(field()).not.toHaveFocus();
  });

  it("keeps the focus on Tab", async () => {
    const { user } = showField();
    await user.click(field());
    await user.tab();
    expect(field()).toHaveFocus();
  });
});

describe("leaving the field", () => {
  it.each([
    { what: "without a key", keys: "", recorded: "", after: previous },
    { what: "after a letter alone", keys: "k", recorded: "K", after: previous },
    { what: "after Shift alone", keys: "{Shift}", recorded: "Shift", after: previous },
    { what: "with modifiers only", keys: "{Control>}{Alt>}", recorded: "CommandOrControl+Alt", after: previous },
    {
      what: "after a combination",
      keys: "{Control>}{Alt>}{Delete}",
      recorded: "CommandOrControl+Alt+Delete",
      after: "CommandOrControl+Alt+Delete",
    },
    // By its code: the harness's key map has no F keys.
    { what: "after a function key alone", keys: "[F5]", recorded: "F5", after: "F5" },
  ])("$what leaves $after", async ({ keys, recorded, after }) => {
    useSettings.setState({ shortcut: previous });
    const { user } = showField();
    await user.click(field());
    if (keys) await user.keyboard(keys);
    expect(stored()).toBe(recorded);

    await user.click(document.body);
    expect(field()).not.toHaveFocus();
    expect(stored()).toBe(after);
  });

  it("puts the previous shortcut back when the screen goes away while recording", async () => {
    useSettings.setState({ shortcut: previous });
    const { user, unmount } = showField();
    await user.click(field());
    expect(stored()).toBe("");

    unmount();
    expect(stored()).toBe(previous);
  });
});

describe("a desktop without global shortcuts", () => {
  // The host answers registrations as `answer` says: resolved, or refused with that text.
  function hostAnswering(answer: { refusal: string } | "ok") {
    window.__QUORVEL__ = {
      windowLabels: ["main"],
      windowLabel: "main",
      invoke: () => (answer === "ok" ? Promise.resolve(null) : Promise.reject(answer.refusal)),
      transformCallback: () => 1,
      listen: () => Promise.resolve(1),
      transport: "messages",
      runCallback: () => {},
      dispatchEvent: () => {},
    };
  }
  const hint = () => screen.queryByText(/keyboard settings/);

  it.each([
    {
      refusal:
        "this desktop offers no global shortcuts to programs (no GlobalShortcuts portal): bind the command " +
        "`quorvel --capture` to a key in the desktop's keyboard settings instead",
      shown: true,
    },
    { refusal: "the key combination is already taken by another program", shown: false },
    { refusal: "shortcut `Shift+CommandOrControl+I` is already registered", shown: false },
  ])("after the refusal $refusal the row shows the hint: $shown", async ({ refusal, shown }) => {
    hostAnswering({ refusal });
    showField();
    await expect(registerShortcut("Shift+CommandOrControl+I", () => undefined)).rejects.toBe(refusal);
    if (shown) {
      expect(await screen.findByText("quorvel --capture")).toBeInTheDocument();
      expect(field()).toHaveAccessibleDescription(/bind quorvel --capture to a key in its keyboard settings/);
    } else {
      expect(hint()).toBeNull();
    }
  });

  it("drops the hint once a registration succeeds", async () => {
    hostAnswering({ refusal: "no way: bind `quorvel --capture` yourself" });
    showField();
    await registerShortcut("Shift+CommandOrControl+I", () => undefined).catch(() => undefined);
    expect(await screen.findByText(/keyboard settings/)).toBeInTheDocument();

    hostAnswering("ok");
    await registerShortcut("Shift+CommandOrControl+I", () => undefined);
    await waitFor(() => expect(hint()).toBeNull());
  });
});
