import { Check, Pilcrow, FlaskConical, MessageSquareCheck, Send, Square, ThumbsDown } from "lucide-react";
import type { KeyboardEvent, ReactNode } from "react";
import type { WordImprovement } from "../api/backendClient";
import { Button } from "../ui/Button";
import { useFormattedRewrite } from "./formatting/formatted";
import { ReviewChangesLink, ReviewPanel, useChangeReview } from "./useChangeReview";

export interface ResponseCardProps {
  text: string | undefined;
  /**
   * The text is a rewrite being written ("streaming") or one stopped before its end
   * ("stopped"): it has not been copied, and there is nothing to do with it yet.
   */
  writing?: "streaming" | "stopped";
  onStop?: () => void;
  notHelpful: boolean;
  analysisShown: boolean;
  feedback: string;
  onCopiedClick: () => void;
  onToggleAnalysis: () => void;
  onNotHelpful: () => void;
  onFeedbackChange: (feedback: string) => void;
  onSubmitFeedback: () => void;
  /** The editor's text, which "Review changes" compares the rewrite with. */
  message: string;
  words: readonly WordImprovement[];
  // Shown under the text: what can be done with it where it came from, given the text the
  // clipboard holds (the rewrite, or what the review made of it).
  pasteBack?: (text: string) => ReactNode;
}

// Enter in a one-line field would otherwise count as a request to send.
export const ignoreEnter = (event: KeyboardEvent<HTMLInputElement>) => {
  if (event.key === "Enter") event.preventDefault();
};

const linkButton =
  "inline-flex items-center gap-1.5 rounded-sm text-sm text-muted-foreground hover:text-foreground " +
  "focus-visible:outline-hidden focus-visible:ring-2 focus-visible:ring-ring";

export function ResponseCard(props: ResponseCardProps) {
  const review = useChangeReview(props.message, props.text ?? "");
  const formatted = useFormattedRewrite(props.writing ? "" : (review.composed ?? props.text ?? "")) !== null;
  return (
    <div className="flex flex-col gap-2" data-testid="response-card">
      <div className="flex flex-col gap-2 rounded-lg border border-stone-200 p-3 dark:border-stone-800">
        <div className="flex items-center gap-2">
          <MessageSquareCheck aria-hidden="true" className="size-4" />
          <span className="font-bold">Response</span>
          {props.writing === "streaming" ? (
            <span className="ml-auto flex items-center gap-3" data-testid="writing">
              <span className="flex items-center gap-1.5 text-sm text-muted-foreground">
                <span aria-hidden="true" className="size-2 animate-pulse rounded-full bg-green-600 dark:bg-green-500" />
                Writing…
              </span>
              <button type="button" onClick={props.onStop} className={linkButton}>
                <Square aria-hidden="true" className="size-3.5" />
                Stop
              </button>
            </span>
          ) : props.writing === "stopped" ? (
            <span className="ml-auto text-sm text-muted-foreground" data-testid="writing">
              Stopped
            </span>
          ) : (
            <button
              type="button"
              onClick={props.onCopiedClick}
              title="Forget this response"
              className={`${linkButton} ml-auto text-green-600 hover:text-green-700 dark:text-green-500`}
            >
              <Check aria-hidden="true" className="size-4" />
              Copied
            </button>
          )}
        </div>
        {props.writing ? (
          <p className="text-sm whitespace-pre-wrap select-text" data-testid="response-text" aria-busy={props.writing === "streaming"}>
            {props.text}
          </p>
        ) : review.open ? (
          <ReviewPanel review={review} words={props.words} />
        ) : (
          <p className="text-sm whitespace-pre-wrap select-text" data-testid="response-text">
            {review.composed ?? (props.text ? props.text : "Error?")}
          </p>
        )}
        {formatted ? (
          <p className="flex items-center gap-1 text-xs text-muted-foreground" data-testid="formatting-kept">
            <Pilcrow aria-hidden="true" className="size-3" />
            Formatting kept
          </p>
        ) : null}
        {props.writing ? null : props.pasteBack?.(review.composed ?? props.text ?? "")}
        {/* Kept in place while the text is written, so the card does not jump when it comes. */}
        <div className="flex items-center justify-between" style={props.writing ? { visibility: "hidden" } : undefined}>
          <button type="button" className={linkButton} onClick={props.onToggleAnalysis}>
            <FlaskConical aria-hidden="true" className="size-4" />
            {props.analysisShown ? "Hide analysis" : "Show analysis"}
          </button>
          <ReviewChangesLink review={review} className={linkButton} />
          <button type="button" className={linkButton} onClick={props.onNotHelpful}>
            <ThumbsDown aria-hidden="true" className="size-4" />
            Not helpful?
          </button>
        </div>
      </div>
      {props.notHelpful ? (
        <div className="flex gap-2">
          <input
            type="text"
            autoFocus
            placeholder="Please input your feedback here"
            value={props.feedback}
            onChange={(event) => props.onFeedbackChange(event.target.value)}
            onKeyDown={ignoreEnter}
            className={fieldClasses}
          />
          <Button type="button" className="gap-2" onClick={props.onSubmitFeedback}>
            <Send aria-hidden="true" className="size-4" />
            Submit
          </Button>
        </div>
      ) : null}
    </div>
  );
}

export const fieldClasses =
  "h-10 min-w-0 flex-1 rounded-md border border-stone-200 bg-background px-3 text-sm " +
  "placeholder:text-muted-foreground focus-visible:outline-hidden focus-visible:ring-2 " +
  "focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background dark:border-stone-800";
