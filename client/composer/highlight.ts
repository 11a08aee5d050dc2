import type { WordImprovement } from "../api/backendClient";

export type Segment = { text: string; improvement?: undefined } | { text: string; improvement: string };

/**
 * Splits the message into plain and highlighted segments, entry by entry in list order. Each
 * entry takes the first occurrence of its word that starts at or after the end of the previous
 * highlight, so the segments always spell the message exactly once and in order: an entry out
 * of the message's order, overlapping the previous one or with an empty word is skipped, and a
 * word listed twice takes its next occurrence.
 */
export function highlightSegments(message: string, words: readonly WordImprovement[]): Segment[] {
  const segments: Segment[] = [];
  let position = 0;
  for (const { previousWord, improvement } of words) {
    if (typeof previousWord !== "string" || previousWord === "") continue;
    const start = message.indexOf(previousWord, position);
    if (start < 0) continue;
    const end = start + previousWord.length;
    if (position < start) segments.push({ text: message.slice(position, start) });
    segments.push({ text: message.slice(start, end), improvement });
    position = end;
  }
  if (position < message.length) segments.push({ text: message.slice(position) });
  return segments;
}
