import { useEffect, useId, useMemo, useRef, useState, type PointerEvent } from "react";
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

const ignore = () => {};

// Blanks and line breaks that change must still be something to see and to press.
const visible = (text: string) => (text.trim() === "" ? text.replaceAll("\n", "↵").replaceAll(/[^\S\n]/g, "·") : text.replaceAll("\n", "↵"));

const quoted = (text: string) => `“${text.replaceAll("\n", " ").trim() || "line break"}”`;

function changeLabel(removed: string, added: string): string {
  if (removed === "") return `Insert ${quoted(added)}`;
  if (added === "") return `Delete ${quoted(removed)}`;
  return `Replace ${quoted(removed)} with ${quoted(added)}`;
}

// The explanation's card, open while the pointer rests on the change (after the analysis view's
// delays) or the change has the keyboard focus. We keep the state ourselves: the hover card's
// own timers start twice when a click both enters and focuses, and one of them can then open
// the card after the pointer has gone, with nothing left to close it.
function useExplanationCard() {
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const timer = useRef(0);
  const after = (ms: number, change: () => void) => {
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(change, ms);
  };
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const leave = () => after(300, () => setHovered(false));
  return {
    open: hovered || focused,
    trigger: {
      onPointerEnter: (event: PointerEvent) => {
        if (event.pointerType !== "touch") after(700, () => setHovered(true));
      },
      onPointerLeave: leave,
      onFocus: () => setFocused(true),
      onBlur: () => setFocused(false),
    },
    content: { onPointerEnter: () => window.clearTimeout(timer.current), onPointerLeave: leave },
    close: () => {
      window.clearTimeout(timer.current);
      setHovered(false);
      setFocused(false);
    },
  };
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
  const card = useExplanationCard();
  const button = (
    <button
      type="button"
      {...(part.explanation ? card.trigger : {})}
      onKeyDown={(event) => {
        if (event.key === "Escape" && card.open) {
          event.stopPropagation();
          card.close();
        }
      }}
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
  return (
    <HoverCard.Root open={card.open} onOpenChange={ignore}>
      <HoverCard.Trigger asChild>{button}</HoverCard.Trigger>
      <HoverCard.Portal>
        <HoverCard.Content
          side="bottom"
          align="center"
          sideOffset={4}
          collisionPadding={8}
          {...card.content}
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
