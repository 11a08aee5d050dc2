import { useEffect } from "react";
import { create } from "zustand";
import { captureSource, type CaptureSource } from "../../host/pasteBack";
import { useSettings } from "../../storedSettings/settingsStore";
import type { RewriteStatus } from "../useRewrite";

// The editor's text as the latest capture brought it in. Kept in memory only: after a restart
// the window the text came from is nobody's business.
export interface CapturedText {
  capture: number;
  text: string;
  // The clipboard text from before the capture, given back after a paste back.
  saved: string | null;
  canPasteBack: boolean;
  application: string | null;
  // The selection as HTML, when the program it came from offered some.
  html?: string | null;
}

export interface PasteBackState {
  captured: CapturedText | null;
  // The capture whose text the rewrite on view was made from; null for any other rewrite.
  rewriteOf: number | null;
  // The same for the request under way.
  requestedFor: number | null;
  running: boolean;
  failure: string | null;
}

export const initialPasteBackState: PasteBackState = {
  captured: null,
  rewriteOf: null,
  requestedFor: null,
  running: false,
  failure: null,
};

export const usePasteBack = create<PasteBackState>(() => initialPasteBackState);

export async function noteCapture(
  text: string,
  saved: string | null,
  source: () => Promise<CaptureSource> = captureSource,
  html: string | null = null,
): Promise<void> {
  try {
    const { capture, pasteBack, application } = await source();
    usePasteBack.setState({
      captured: { capture, text, saved, canPasteBack: pasteBack, application, html },
      failure: null,
    });
  } catch (error) {
    // Without the source the text is only not offered for pasting back.
    console.error("capture: where the text came from is not known", error);
    usePasteBack.setState({ captured: null, failure: null });
  }
}

// Which capture a rewrite request was made from, so that only its own rewrite is offered.
export function noteRewriteStatus(status: RewriteStatus, message: string): void {
  if (status === "pending") {
    const { captured } = usePasteBack.getState();
    usePasteBack.setState({ requestedFor: captured && captured.text === message ? captured.capture : null });
  } else if (status === "success") {
    usePasteBack.setState((state) => ({ rewriteOf: state.requestedFor, failure: null }));
  } else if (status === "error") {
    usePasteBack.setState({ rewriteOf: null });
  }
}

export function useRewriteTracking(status: RewriteStatus): void {
  useEffect(() => {
    noteRewriteStatus(status, useSettings.getState().message);
  }, [status]);
}
