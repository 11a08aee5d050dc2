import { invoke } from "./bridge";

// Null when the clipboard holds no text.
export function readClipboardText(): Promise<string | null> {
  return invoke("readClipboardText");
}

export async function writeClipboardText(text: string): Promise<void> {
  await invoke("writeClipboardText", { text });
}
