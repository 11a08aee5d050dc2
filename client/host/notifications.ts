import { invoke } from "./bridge";

// Shows a desktop notification in place of the one numbered `replaces` (0 for a new one) and
// answers its number.
export function notify(replaces: number, summary: string, body: string): Promise<number> {
  return invoke("notify", { replaces, summary, body }) as Promise<number>;
}

// Whether the window of capture `capture` still has the keyboard.
export function captureSourceFocused(capture: number): Promise<boolean> {
  return invoke("captureSourceFocused", { capture }) as Promise<boolean>;
}
