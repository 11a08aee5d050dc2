import { shortcutConflict, useInstantRefusals } from "../account/InstantActionsField";
import { startInstantAction } from "../composer/capture/instantAction";
import { hostShortcuts, useShortcutRegistration, type ShortcutHost } from "../composer/capture/useShortcutRegistration";
import { useEffect } from "react";
import { listenToHost } from "../host/bridge";
import { registerShortcut } from "../host/shortcuts";
import { instantActionsOf } from "../storedSettings/record";
import { useSettings } from "../storedSettings/settingsStore";

// Remembers the desktop's refusal of a row's shortcut so that the row can show it.
const instantShortcutHost: ShortcutHost = {
  ...hostShortcuts,
  registerShortcut: async (accelerator, handler) => {
    try {
      await registerShortcut(accelerator, handler);
      useInstantRefusals.setState((refusals) =>
        Object.fromEntries(Object.entries(refusals).filter(([shortcut]) => shortcut !== accelerator)),
        true,
      );
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      useInstantRefusals.setState({ [accelerator]: `The desktop refused this shortcut: ${text}` });
      throw error;
    }
  },
};

function InstantActionShortcut({ shortcut, index }: { shortcut: string; index: number }) {
  useShortcutRegistration(shortcut, () => startInstantAction(index), instantShortcutHost);
  return null;
}

/** Holds the instant actions' global shortcuts; rows without a usable shortcut of their own hold none. */
export function InstantActionShortcuts() {
  // `quorvel --action <n>`, for a desktop where the user binds the command to a key themselves.
  useEffect(() => {
    // A page without the host (a test, a plain browser) has nothing to listen to; it must not fail.
    const listening = Promise.resolve().then(() =>
      listenToHost<number>("instant-action://run", (event) => {
        if (typeof event.payload === "number") startInstantAction(event.payload - 1);
      }),
    );
    listening.catch((error: unknown) => console.error("cannot hear `quorvel --action`", error));
  }, []);
  const stored = useSettings((state) => state.instantActions);
  const actions = instantActionsOf({ instantActions: stored });
  const mainShortcut = useSettings((state) => state.shortcut);
  return (
    <>
      {actions.map((action, index) =>
        action.shortcut !== "" && shortcutConflict(actions, index, mainShortcut) === null ? (
          <InstantActionShortcut key={`${index}:${action.shortcut}`} shortcut={action.shortcut} index={index} />
        ) : null,
      )}
    </>
  );
}
