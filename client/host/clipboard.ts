import { invoke } from "./bridge";

// Null when the clipboard holds no text.
export function readClipboardText(): Promise<string | null> {
  return invoke("readClipboardText");
}

// The selection's HTML beside its text, when the program that owns it offers some.
export function readClipboardHtml(): Promise<string | null> {
  return invoke("readClipboardHtml");
}

// With `html`, both go on the clipboard: a program that takes formatted text gets it formatted.
export async function writeClipboardText(text: string, html: string | null = null): Promise<void> {
  await invoke("writeClipboardText", html === null ? { text } : { text, html });
}
