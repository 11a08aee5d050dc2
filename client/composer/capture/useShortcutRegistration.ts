import { useEffect, useEffectEvent } from "react";
import { isShortcutRegistered, registerShortcut, unregisterShortcut } from "../../host/shortcuts";

export interface ShortcutHost {
  registerShortcut(accelerator: string, handler: (accelerator: string) => void): Promise<void>;
  isShortcutRegistered(accelerator: string): Promise<boolean>;
  unregisterShortcut(accelerator: string): Promise<void>;
}

export const hostShortcuts: ShortcutHost = { registerShortcut, isShortcutRegistered, unregisterShortcut };

// Holds the global shortcut while the calling component is mounted. `host` must keep its
// identity between renders (the default does); a new one re-registers.
export function useShortcutRegistration(shortcut: string, onPress: () => void, host: ShortcutHost = hostShortcuts): void {
  const press = useEffectEvent((): void => {
    onPress();
  });

  useEffect(() => {
    // Cleared when the component leaves or the shortcut changes. A query answered after that
    // must not register: nothing would unregister it, and StrictMode's remount would
    // register twice.
    let current = true;
    console.log("registering shortcut", shortcut);

    const register = async (): Promise<void> => {
      const taken = await host.isShortcutRegistered(shortcut);
      if (!current) return;
      if (taken) {
        console.log("shortcut already registered");
        return;
      }
      // Whatever onPress returns is not handed to the host.
      await host.registerShortcut(shortcut, () => {
        press();
      });
    };
    // A refused registration leaves the composer usable without the shortcut.
    register().catch((error: unknown) => console.error("cannot register shortcut", shortcut, error));

    const unregister = () =>
      host.unregisterShortcut(shortcut).catch((error: unknown) => console.error("cannot unregister shortcut", shortcut, error));
    // The host keeps a registration across a reload of the page, but the handler goes with the
    // page: the next page would find the shortcut "already registered" and never hear a press.
    window.addEventListener("pagehide", unregister);

    return () => {
      current = false;
      window.removeEventListener("pagehide", unregister);
      void unregister();
    };
  }, [shortcut, host]);
}
