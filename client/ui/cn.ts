/** Joins class names, skipping the empty ones. Later classes do not override earlier ones by
 * position: two utilities for the same property are settled by Tailwind's order. */
export function cn(...classes: (string | false | null | undefined)[]): string {
  return classes.filter(Boolean).join(" ");
}
