import { captureSource, pasteBack, type CaptureSource } from "../../host/pasteBack";
import { setFocus, show } from "../../host/window";
import { desktopTurns, type DesktopTurns } from "../capture/desktopTurns";
import { usePasteBack } from "./pasteBackStore";

export interface PasteBackHost {
  pasteBack(request: { capture: number; text: string; restore: string | null; html?: string | null }): Promise<void>;
  captureSource(): Promise<CaptureSource>;
  setFocus(): Promise<void>;
  show(): Promise<void>;
}

export const hostPasteBack: PasteBackHost = {
  pasteBack,
  captureSource,
  setFocus: () => setFocus(),
  show: () => show(),
};

// The host's own waits (the window taking the keyboard, the program reading the text) end within
// seconds. An answer that never comes must not keep the card spinning, or hold every later capture
// behind this paste back.
export const answerWait = 20_000;

function withinAnswerWait<T>(answer: Promise<T>, wait: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error("the app did not answer in time")), wait);
  });
  return Promise.race([answer, late]).finally(() => clearTimeout(timer));
}

function reasonOf(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text || "unknown error";
}

async function attempt(host: PasteBackHost, text: string, html: string | null, wait: number): Promise<void> {
  const { captured } = usePasteBack.getState();
  if (!captured?.canPasteBack) return;
  usePasteBack.setState({ running: true, failure: null });
  try {
    const request = { capture: captured.capture, text, restore: captured.saved };
    await withinAnswerWait(host.pasteBack(html === null ? request : { ...request, html }), wait);
    // The host pastes once per capture.
    usePasteBack.setState({ captured: { ...captured, canPasteBack: false } });
  } catch (error) {
    usePasteBack.setState({ failure: `Could not paste back: ${reasonOf(error)}` });
    // The window went away for the attempt; it comes back to say why.
    try {
      await host.setFocus();
      await host.show();
    } catch (windowError) {
      console.error("paste back: the window could not be shown again", windowError);
    }
    // A window that has closed can no longer be offered.
    try {
      const source = await host.captureSource();
      if (source.capture === captured.capture && !source.pasteBack) {
        usePasteBack.setState({ captured: { ...captured, canPasteBack: false } });
      }
    } catch (sourceError) {
      console.error("paste back: the source could not be asked for", sourceError);
    }
  } finally {
    usePasteBack.setState({ running: false });
  }
}

// One press, one attempt: a press while one runs, or while a capture runs, does nothing.
export function runPasteBack(
  text: string,
  host: PasteBackHost = hostPasteBack,
  turns: DesktopTurns = desktopTurns,
  wait: number = answerWait,
  html: string | null = null,
): Promise<void> {
  if (usePasteBack.getState().running) return Promise.resolve();
  return turns.startPasteBack(() => attempt(host, text, html, wait)) ?? Promise.resolve();
}
