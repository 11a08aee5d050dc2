import { diffWordsWithSpace } from "diff";
import type { WordImprovement } from "../api/backendClient";
import { highlightSegments } from "./highlight";

/** Text both have, or one change: what the message had there and what the rewrite puts instead. */
export type ReviewPart =
  | { kind: "same"; text: string }
  | { kind: "change"; index: number; removed: string; added: string; explanation: string | undefined };

interface Explained {
  start: number;
  end: number;
  improvement: string;
}

// Where in the message the analysis view underlines a word, so that a change of that word shows
// the same explanation.
function explainedRanges(message: string, words: readonly WordImprovement[]): Explained[] {
  const ranges: Explained[] = [];
  let position = 0;
  for (const segment of highlightSegments(message, words)) {
    const end = position + segment.text.length;
    if (segment.improvement !== undefined) ranges.push({ start: position, end, improvement: segment.improvement });
    position = end;
  }
  return ranges;
}

function explanationAt(ranges: readonly Explained[], start: number, end: number): string | undefined {
  // An insertion touches the words on both sides of its point only when it falls inside one.
  const overlaps = (range: Explained) =>
    start === end ? range.start < start && start < range.end : range.start < end && start < range.end;
  return ranges.find(overlaps)?.improvement;
}

/**
 * The rewrite as changes to the message, word by word: whitespace and line breaks are words too,
 * so both texts come back exactly. Neighbouring deletions and insertions form one change.
 */
export function reviewParts(message: string, rewrite: string, words: readonly WordImprovement[] = []): ReviewPart[] {
  const ranges = explainedRanges(message, words);
  const parts: ReviewPart[] = [];
  let position = 0;
  let changes = 0;
  let pending: { start: number; removed: string; added: string } | undefined;
  const flush = () => {
    if (!pending) return;
    const explanation = explanationAt(ranges, pending.start, pending.start + pending.removed.length);
    parts.push({ kind: "change", index: changes++, removed: pending.removed, added: pending.added, explanation });
    pending = undefined;
  };
  for (const piece of diffWordsWithSpace(message, rewrite)) {
    if (!piece.added && !piece.removed) {
      flush();
      parts.push({ kind: "same", text: piece.value });
      position += piece.value.length;
      continue;
    }
    pending ??= { start: position, removed: "", added: "" };
    if (piece.removed) {
      pending.removed += piece.value;
      position += piece.value.length;
    } else {
      pending.added += piece.value;
    }
  }
  flush();
  return parts;
}

export const changeCount = (parts: readonly ReviewPart[]) => parts.filter((part) => part.kind === "change").length;

/** The text that results when the changes whose indexes are in `rejected` are turned down. */
export function composeReview(parts: readonly ReviewPart[], rejected: ReadonlySet<number>): string {
  return parts
    .map((part) => (part.kind === "same" ? part.text : rejected.has(part.index) ? part.removed : part.added))
    .join("");
}
