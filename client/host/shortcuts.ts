import { create } from "zustand";
import { invoke, transformCallback } from "./bridge";

interface GlobalShortcutSupport {
  // The host said this desktop gives programs no global shortcut at all (a Wayland desktop
  // without the GlobalShortcuts portal); the user binds the capture command there instead.
  missing: boolean;
}

export const useGlobalShortcutSupport = create<GlobalShortcutSupport>(() => ({ missing: false }));

// The command that refusal names, which a key in the desktop's own settings can run.
export const captureCommand = "quorvel --capture";

function isNoGlobalShortcutsRefusal(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return text.includes(captureCommand);
}

// The handler is called with the registration's accelerator text on every press.
export async function registerShortcut(accelerator: string, handler: (accelerator: string) => void): Promise<void> {
  try {
    await invoke("registerShortcut", { accelerator, handler: transformCallback(handler) });
    useGlobalShortcutSupport.setState({ missing: false });
  } catch (error) {
    if (isNoGlobalShortcutsRefusal(error)) useGlobalShortcutSupport.setState({ missing: true });
    throw error;
  }
}

export function isShortcutRegistered(accelerator: string): Promise<boolean> {
  return invoke("isShortcutRegistered", { accelerator });
}

export async function unregisterShortcut(accelerator: string): Promise<void> {
  await invoke("unregisterShortcut", { accelerator });
}
