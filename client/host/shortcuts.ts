import { invoke, transformCallback } from "./bridge";

// The handler is called with the registration's accelerator text on every press.
export function registerShortcut(accelerator: string, handler: (accelerator: string) => void): Promise<void> {
  return invoke("registerShortcut", { accelerator, handler: transformCallback(handler) });
}

export function isShortcutRegistered(accelerator: string): Promise<boolean> {
  return invoke("isShortcutRegistered", { accelerator });
}

export function unregisterShortcut(accelerator: string): Promise<void> {
  return invoke("unregisterShortcut", { accelerator });
}
