import { useCallback, useEffect, useRef, useState } from "react";
import { useGenerate, type GenerateResponse } from "../api/backendClient";
import { writeClipboardText } from "../host/clipboard";
import { chosenOwnStyle } from "../storedSettings/record";
import { useSettings } from "../storedSettings/settingsStore";

export type RewriteStatus = "idle" | "pending" | "success" | "error";

export interface RewriteState {
  status: RewriteStatus;
  /** The answer to the latest request, once it has succeeded. */
  result: GenerateResponse | undefined;
  error: Error | undefined;
}

const idle: RewriteState = { status: "idle", result: undefined, error: undefined };

export interface RewriteOptions {
  /** Runs on each accepted answer, between clearing the feedback and storing the answer. */
  onAnswer?: () => void;
  writeClipboard?: (text: string) => Promise<void>;
}

/**
 * The rewrite requests made from the composer. Only the latest request counts: the outcome of
 * one that a newer request replaced is ignored, and so is any outcome that arrives after the
 * composer has left the view (the usage and history totals are still refreshed then).
 */
export function useRewrite({ onAnswer, writeClipboard = writeClipboardText }: RewriteOptions = {}) {
  const [state, setState] = useState<RewriteState>(idle);
  const { mutateAsync } = useGenerate();
  const latest = useRef(0);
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
    const request = {
      message: settings.message,
      style: own ? own.basedOn : settings.style,
      fact_check: settings.factCheck,
      additional_context: settings.additionalContext,
      not_helpful_context: settings.feedback,
      previous_response: ownResult.current?.analysis?.generatedText,
      custom_style: own ? { name: own.name, instructions: own.instructions } : undefined,
    };
    const id = ++latest.current;
    const counts = () => id === latest.current && onView.current;
    ownResult.current = undefined;
    setState({ status: "pending", result: undefined, error: undefined });

    mutateAsync(request).then(
      (response) => {
        if (!counts()) return;
        const text = response?.analysis?.generatedText;
        const store = useSettings.getState();
        store.setFeedback(undefined);
        onAnswerRef.current?.();
        store.setPreviousResponse(text);
        store.setPreviousMessageData(response);
        // Not awaited, and a failed write is not reported: the answer is on view either way.
        writeClipboard(text ?? "").catch((error: unknown) => console.error("clipboard write failed", error));
        ownResult.current = response;
        setState({ status: "success", result: response, error: undefined });
      },
      (error: unknown) => {
        if (!counts()) return;
        setState({
          status: "error",
          result: undefined,
          error: error instanceof Error ? error : new Error(String(error)),
        });
      },
    );
  }, [mutateAsync, writeClipboard]);

  return { ...state, start };
}
