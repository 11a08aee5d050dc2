import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState } from "react";
import {
  analyticsQueryKey,
  generateStream,
  usageQueryKey,
  type GenerateRequest,
  type GenerateResponse,
} from "../api/backendClient";
import { copyText, capturedHtmlFor, type ClipboardWrite } from "./formatting/formatted";
import { chosenOwnStyle } from "../storedSettings/record";
import { useSettings } from "../storedSettings/settingsStore";

/**
 * "pending" until the first piece of the rewrite arrives, "streaming" while it is being written,
 * "stopped" when the user stopped it before its end.
 */
export type RewriteStatus = "idle" | "pending" | "streaming" | "success" | "error" | "stopped";

export interface RewriteState {
  status: RewriteStatus;
  /** The answer to the latest request, once it has succeeded. */
  result: GenerateResponse | undefined;
  error: Error | undefined;
  /** The rewrite's text so far, while it is being written and once it was stopped. */
  written: string;
}

const idle: RewriteState = { status: "idle", result: undefined, error: undefined, written: "" };

export interface RewriteOptions {
  /** Runs on each accepted answer, between clearing the feedback and storing the answer. */
  onAnswer?: () => void;
  writeClipboard?: ClipboardWrite;
  generate?: typeof generateStream;
}

/**
 * The rewrite requests made from the composer. Only the latest request counts: a new one stops
 * the one under way, and so does `stop`; the outcome of a stopped request is ignored, and so is
 * any outcome that arrives after the composer has left the view (the usage and history totals
 * are still refreshed then).
 */
export function useRewrite({ onAnswer, writeClipboard, generate = generateStream }: RewriteOptions = {}) {
  const [state, setState] = useState<RewriteState>(idle);
  const queryClient = useQueryClient();
  const latest = useRef(0);
  const running = useRef<AbortController | undefined>(undefined);
  const onView = useRef(false);
  const ownResult = useRef<GenerateResponse | undefined>(undefined);
  const onAnswerRef = useRef(onAnswer);

  useEffect(() => {
    onAnswerRef.current = onAnswer;
  }, [onAnswer]);

  useEffect(() => {
    onView.current = true;
    return () => {
      onView.current = false;
    };
  }, []);

  const start = useCallback(() => {
    const settings = useSettings.getState();
    const own = chosenOwnStyle(settings);
    const request: GenerateRequest = {
      message: settings.message,
      style: own ? own.basedOn : settings.style,
      fact_check: settings.factCheck,
      additional_context: settings.additionalContext,
      not_helpful_context: settings.feedback,
      previous_response: ownResult.current?.analysis?.generatedText,
      custom_style: own ? { name: own.name, instructions: own.instructions } : undefined,
    };
    // The formatting of the capture the message came from, for the copy of the rewrite.
    const sourceHtml = capturedHtmlFor(settings.message);
    running.current?.abort();
    const controller = new AbortController();
    running.current = controller;
    const id = ++latest.current;
    const counts = () => id === latest.current && onView.current;
    ownResult.current = undefined;
    setState({ status: "pending", result: undefined, error: undefined, written: "" });

    let written = "";
    const onPiece = (text: string) => {
      written += text;
      if (counts()) setState({ status: "streaming", result: undefined, error: undefined, written });
    };
    const onRestart = () => {
      written = "";
      if (counts()) setState({ status: "pending", result: undefined, error: undefined, written });
    };
    generate(request, { signal: controller.signal, onPiece, onRestart }).then(
      (response) => {
        // Not awaited: the rewrite is done and shown while the counters are fetched again.
        void queryClient.invalidateQueries({ queryKey: usageQueryKey });
        void queryClient.invalidateQueries({ queryKey: analyticsQueryKey });
        if (!counts()) return;
        const text = response?.analysis?.generatedText;
        const store = useSettings.getState();
        store.setFeedback(undefined);
        onAnswerRef.current?.();
        store.setPreviousResponse(text);
        store.setPreviousMessageData(response);
        // Not awaited, and a failed write is not reported: the answer is on view either way.
        copyText(text ?? "", sourceHtml, writeClipboard).catch((error: unknown) =>
          console.error("clipboard write failed", error),
        );
        ownResult.current = response;
        setState({ status: "success", result: response, error: undefined, written: "" });
      },
      (error: unknown) => {
        if (!counts() || controller.signal.aborted) return;
        setState({
          status: "error",
          result: undefined,
          error: error instanceof Error ? error : new Error(String(error)),
          written: "",
        });
      },
    );
  }, [generate, queryClient, writeClipboard]);

  // The card keeps what was written; nothing of it is copied, stored or counted.
  const stop = useCallback(() => {
    if (!running.current || running.current.signal.aborted) return;
    running.current.abort();
    ++latest.current;
    setState((current) =>
      current.status === "streaming" || current.status === "pending" ? { ...current, status: "stopped" } : current,
    );
  }, []);

  return { ...state, start, stop };
}
