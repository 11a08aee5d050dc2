import { Suspense, useEffect, useState } from "react";
import { ListChecks } from "lucide-react";
import type { WordImprovement } from "../api/backendClient";
import { copyText, viewedHtml, type ClipboardWrite } from "./formatting/formatted";
import { usePasteBack } from "./pasteBack/pasteBackStore";
import { deferred } from "../ui/deferred";
import type { ChangeReviewProps } from "./ChangeReview";

// The diff code is needed only once the user asks for a review; it loads when the card is shown.
const ChangeReview = deferred<ChangeReviewProps>(() => import("./ChangeReview").then((module) => module.ChangeReview));

interface ReviewState {
  /** The message and rewrite the choices were made on. */
  basis: string;
  open: boolean;
  rejected: ReadonlySet<number>;
  composed: string | undefined;
}

const none: ReadonlySet<number> = new Set();

/**
 * The review of one rewrite against the message. Each choice puts the resulting text on the
 * clipboard at once, as the rewrite itself was. A new rewrite or an edited message starts over
 * with every change accepted.
 */
export function useChangeReview(message: string, rewrite: string, writeClipboard?: ClipboardWrite) {
  const basis = `${message}\u0000${rewrite}`;
  const [state, setState] = useState<ReviewState>({ basis, open: false, rejected: none, composed: undefined });
  const current: ReviewState =
    state.basis === basis ? state : { basis, open: state.open, rejected: none, composed: undefined };

  useEffect(() => {
    ChangeReview.load().catch((error: unknown) => console.error("could not load a part of the composer", error));
  }, []);

  return {
    message,
    rewrite,
    open: current.open,
    rejected: current.rejected,
    /** What the clipboard holds after the choices; undefined while nothing was turned down. */
    composed: current.composed,
    toggleOpen: () => setState({ ...current, open: !current.open }),
    choose: (rejected: ReadonlySet<number>, composed: string) => {
      setState({ ...current, rejected, composed: rejected.size > 0 ? composed : undefined });
      // The formatting follows the words the user keeps.
      copyText(composed, viewedHtml(usePasteBack.getState()), writeClipboard).catch((error: unknown) =>
        console.error("clipboard write failed", error),
      );
    },
  };
}

export type ChangeReviewState = ReturnType<typeof useChangeReview>;

export function ReviewChangesLink({ review, className }: { review: ChangeReviewState; className: string }) {
  return (
    <button type="button" className={className} aria-expanded={review.open} onClick={review.toggleOpen}>
      <ListChecks aria-hidden="true" className="size-4" />
      {review.open ? "Done" : "Review changes"}
    </button>
  );
}

export function ReviewPanel({ review, words }: { review: ChangeReviewState; words: readonly WordImprovement[] }) {
  return (
    <Suspense fallback={null}>
      <ChangeReview.View
        message={review.message}
        rewrite={review.rewrite}
        words={words}
        rejected={review.rejected}
        onChange={review.choose}
      />
    </Suspense>
  );
}
