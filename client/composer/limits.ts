import type { UsageInfo } from "../api/backendClient";

// Lengths are JavaScript string lengths: UTF-16 code units, so most emoji count 2, as the
// backend counts them.

/** The most characters a message may have, or null while there is no limit to apply. */
export function characterLimit(usage: UsageInfo | undefined): number | null {
  const limit = usage?.char_limit;
  return typeof limit === "number" && limit !== 0 ? limit : null;
}

/** A message of exactly the limit is already too long. */
export function isTooLong(message: string, usage: UsageInfo | undefined): boolean {
  const limit = characterLimit(usage);
  return limit !== null && message.length >= limit;
}

export function isLimitReached(usage: UsageInfo | undefined): boolean {
  return usage !== undefined && usage.used_messages >= usage.message_limit;
}

/**
 * Whether an edit of the editor from `current` to `next` is taken. Below the limit everything
 * is, even a paste that goes past it; at or over it only edits that shorten the message.
 */
export function acceptsEdit(next: string, current: string, usage: UsageInfo | undefined): boolean {
  return next.length < current.length || !isTooLong(current, usage);
}

/** Spaces count: only an empty message or one that is too long cannot be sent. */
export function canSubmit(message: string, usage: UsageInfo | undefined): boolean {
  return message.length > 0 && !isTooLong(message, usage);
}

export const ringColors = { over: "#dc2626", near: "#f59e0b", normal: "#1d4ed8" } as const;

export interface RingState {
  limit: number;
  /** Share of the full circle that is filled, 0 to 1. */
  fill: number;
  left: number;
  showLeft: boolean;
  color: string;
}

// The ring counts against 50 while there is no limit, so it still shows how much was typed.
const ringFallbackLimit = 50;

export function ringState(length: number, usage: UsageInfo | undefined): RingState {
  const limit = characterLimit(usage) ?? ringFallbackLimit;
  const left = limit - length;
  const color = length >= limit ? ringColors.over : left < 15 ? ringColors.near : ringColors.normal;
  return { limit, fill: Math.min(length / limit, 1), left, showLeft: left <= 15, color };
}
