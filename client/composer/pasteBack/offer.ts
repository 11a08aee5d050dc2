import type { CapturedText } from "./pasteBackStore";

export interface PasteBackFacts {
  captured: CapturedText | null;
  // The editor's text now.
  message: string;
  rewriteOf: number | null;
}

// Offered for the rewrite of a captured text the user has not typed over, while the host can
// still reach the window it came from.
export function pasteBackOffered({ captured, message, rewriteOf }: PasteBackFacts): boolean {
  return captured !== null && captured.canPasteBack && captured.text === message && rewriteOf === captured.capture;
}

export function pasteBackTooltip(application: string | null): string {
  return application ? `Replace the selection in ${application}` : "Replace the selection where the text came from";
}
