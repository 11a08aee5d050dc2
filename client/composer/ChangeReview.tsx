import { useId, useMemo } from "react";
import * as HoverCard from "@radix-ui/react-hover-card";
import type { WordImprovement } from "../api/backendClient";
import { cn } from "../ui/cn";
import { composeReview, reviewParts, type ReviewPart } from "./changeReview";

export interface ChangeReviewProps {
  message: string;
  rewrite: string;
  words: readonly WordImprovement[];
  /** The indexes of the changes turned down. */
  rejected: ReadonlySet<number>;
  onChange: (rejected: ReadonlySet<number>, composed: string) => void;
}

// Blanks and line breaks that change must still be something to see and to press.
const visible = (text: string) => (text.trim() === "" ? text.replaceAll("\n", "↵").replaceAll(/[^\S\n]/g, "·") : text.replaceAll("\n", "↵"));

const quoted = (text: string) => `“${text.replaceAll("\n", " ").trim() || "line break"}”`;

function changeLabel(removed: string, added: string): string {
  if (removed === "") return `Insert ${quoted(added)}`;
  if (added === "") return `Delete ${quoted(removed)}`;
  return `Replace ${quoted(removed)} with ${quoted(added)}`;
}

function ChangeToggle({
  part,
  accepted,
  onToggle,
}: {
  part: Extract<ReviewPart, { kind: "change" }>;
  accepted: boolean;
  onToggle: () => void;
}) {
  const explanationId = useId();
  const button = (
    <button
      type="button"
      aria-pressed={accepted}
      aria-label={changeLabel(part.removed, part.added)}
      aria-describedby={part.explanation ? explanationId : undefined}
      onClick={onToggle}
      data-testid="review-change"
      className={cn(
        "rounded-sm px-0.5 whitespace-pre-wrap focus-visible:outline-hidden focus-visible:ring-2 focus-visible:ring-ring",
        "hover:bg-stone-100 dark:hover:bg-stone-800",
        part.explanation ? "cursor-help" : "cursor-pointer",
      )}
    >
      {part.removed ? (
        <del
          className={cn(
            accepted
              ? "text-red-700 line-through decoration-red-600 dark:text-red-400"
              : "no-underline text-foreground",
          )}
        >
          {visible(part.removed)}
        </del>
      ) : null}
      {part.added ? (
        <ins
          className={cn(
            "no-underline",
            part.removed ? "ml-0.5" : "",
            accepted
              ? "rounded-sm bg-green-100 text-green-900 dark:bg-green-900/60 dark:text-green-100"
              : "text-muted-foreground line-through opacity-60",
          )}
        >
          {visible(part.added)}
        </ins>
      ) : null}
      {part.explanation ? (
        <span id={explanationId} className="sr-only">
          {part.explanation}
        </span>
      ) : null}
    </button>
  );
  if (!part.explanation) return button;
  // As in the analysis view; the card also opens when the change has the keyboard focus.
  return (
    <HoverCard.Root openDelay={700} closeDelay={300}>
      <HoverCard.Trigger asChild>{button}</HoverCard.Trigger>
      <HoverCard.Portal>
        <HoverCard.Content
          side="bottom"
          align="center"
          sideOffset={4}
          collisionPadding={8}
          className={
            "z-50 w-64 rounded-md border border-stone-200 bg-popover p-3 text-sm " +
            "text-popover-foreground shadow-md dark:border-stone-800"
          }
        >
          {part.explanation}
        </HoverCard.Content>
      </HoverCard.Portal>
    </HoverCard.Root>
  );
}

export function ChangeReview({ message, rewrite, words, rejected, onChange }: ChangeReviewProps) {
  const parts = useMemo(() => reviewParts(message, rewrite, words), [message, rewrite, words]);
  const composed = composeReview(parts, rejected);
  const hasChanges = parts.some((part) => part.kind === "change");
  const toggle = (index: number) => {
    const next = new Set(rejected);
    if (!next.delete(index)) next.add(index);
    onChange(next, composeReview(parts, next));
  };
  return (
    <div className="flex flex-col gap-2" data-testid="review">
      <p className="text-xs text-muted-foreground">
        {hasChanges ? "Press a change to keep your own words there." : "The rewrite is the same as your message."}
      </p>
      <p className="text-sm whitespace-pre-wrap" data-testid="review-changes">
        {parts.map((part, index) =>
          part.kind === "same" ? (
            <span key={index}>{part.text}</span>
          ) : (
            <ChangeToggle
              key={index}
              part={part}
              accepted={!rejected.has(part.index)}
              onToggle={() => toggle(part.index)}
            />
          ),
        )}
      </p>
      <div className="flex flex-col gap-1 rounded-md bg-stone-100 p-2 dark:bg-stone-800">
        <span className="text-xs font-medium text-muted-foreground">Copied text</span>
        <p className="text-sm whitespace-pre-wrap select-text" data-testid="review-result">
          {composed}
        </p>
      </div>
    </div>
  );
}
