import { invoke } from "./bridge";

// What the host noted at the latest capture's copy keystroke.
export interface CaptureSource {
  // Counts this run's captures; 0 before the first.
  capture: number;
  pasteBack: boolean;
  application: string | null;
}

export function captureSource(): Promise<CaptureSource> {
  return invoke("captureSource") as Promise<CaptureSource>;
}

// The host hides our window, gives the window the capture's text came from the keyboard back,
// pastes `text` there (beside `html`, when the rewrite carries formatting) and then puts `restore`
// back on the clipboard. Rejects with the reason.
export async function pasteBack(request: {
  capture: number;
  text: string;
  restore: string | null;
  html?: string | null;
}): Promise<void> {
  await invoke("pasteBack", { ...request });
}
