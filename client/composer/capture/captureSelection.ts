import { readClipboardHtml, readClipboardText, writeClipboardText } from "../../host/clipboard";
import { ProcessHandle } from "../../host/process";
import { setFocus, show } from "../../host/window";
import { useSettings } from "../../storedSettings/settingsStore";
import { noteCapture } from "../pasteBack/pasteBackStore";
import { copyScriptArgs, copyScriptProgram } from "./copyScript";
import { desktopTurns, type DesktopTurns } from "./desktopTurns";

export interface CaptureHost {
  readClipboardText(): Promise<string | null>;
  // The selection's formatting, when the program offers it beside the text.
  readClipboardHtml?(): Promise<string | null>;
  writeClipboardText(text: string): Promise<void>;
  // Resolves when the host reports the script's end, whatever its exit code; rejects when it
  // cannot be started.
  runCopyScript(): Promise<void>;
  setFocus(): Promise<void>;
  show(): Promise<void>;
  setMessage(text: string): void;
  // Told the editor's new text and the clipboard text saved before the copy keystroke.
  captured?(text: string, saved: string | null, html: string | null): void;
}

export const hostCapture: CaptureHost = {
  readClipboardText,
  readClipboardHtml: () => readClipboardHtml(),
  writeClipboardText: (text) => writeClipboardText(text),
  runCopyScript: () =>
    new Promise<void>((resolve, reject) => {
      const child = new ProcessHandle(copyScriptProgram, [...copyScriptArgs]);
      // No time limit: the keystroke may wait on a permission prompt the user has to answer.
      child.on("close", () => resolve());
      child.spawn().catch(reject);
    }),
  setFocus: () => setFocus(),
  show: () => show(),
  setMessage: (text) => useSettings.getState().setMessage(text),
  captured: (text, saved, html) => void noteCapture(text, saved, undefined, html),
};

// Lets the user's modifier keys come up before the copy keystroke is sent.
const keysReleasedDelayMs = 200;
// The other application may put its selection on the clipboard a little after the keystroke.
const pollIntervalMs = 50;
const pollReads = 10;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Copies the selection of the application in front into the editor and brings our window up.
// The user's clipboard text is put back afterwards. Never rejects.
export async function captureSelection(host: CaptureHost): Promise<void> {
  let saved: string | null;
  try {
    saved = await host.readClipboardText();
  } catch (error) {
    console.error("capture: cannot read the clipboard", error);
    return;
  }

  try {
    await wait(keysReleasedDelayMs);
    await host.runCopyScript();

    // No change after the last read means nothing was selected: the editor then gets the
    // clipboard text as it is.
    let latest = saved;
    for (let reads = 0; reads < pollReads && latest === saved; reads++) {
      await wait(pollIntervalMs);
      latest = await host.readClipboardText();
    }

    // Only a new selection has formatting of its own; kept in memory with the capture.
    let html: string | null = null;
    if (latest !== saved && host.readClipboardHtml) {
      try {
        html = await host.readClipboardHtml();
      } catch (error) {
        console.error("capture: the formatting is not taken over", error);
      }
    }
    host.setMessage(latest ?? "");
    host.captured?.(latest ?? "", saved, html);
    await host.setFocus();
    await host.show();
  } catch (error) {
    console.error("capture: selection not taken over", error);
  } finally {
    // A null or empty clipboard cannot be written back; the selection stays on it then.
    if (saved) {
      try {
        await host.writeClipboardText(saved);
      } catch (error) {
        console.error("capture: cannot restore the clipboard", error);
      }
    }
  }
}

// The shortcut's press handler: starts a capture and returns at once. A press during a paste
// back captures once the paste back has finished.
export function createCaptureRunner(host: CaptureHost, turns: DesktopTurns = desktopTurns): () => void {
  let running = false;
  return () => {
    // A press during a capture is dropped, not queued: once the capture ends our own window is
    // in front, so a second one would copy from ourselves and put the user's old clipboard
    // text into the editor; started earlier, it would save the first capture's selection as
    // the "user's" clipboard text and write it back over theirs.
    if (running) return;
    running = true;
    void turns
      .startCapture(() => captureSelection(host))
      .finally(() => {
        running = false;
      });
  };
}

export const startCapture: () => void = createCaptureRunner(hostCapture);
