import { invoke } from "./bridge";

// Null when the clipboard holds no text.
export function readClipboardText(): Promise<string | null> {
  return invoke("readClipboardText");
}

export function writeClipboardText(text: string): Promise<void> {
  return invoke("writeClipboardText", { text });
}
