import { twMerge } from "tailwind-merge";

/** Joins class names, skipping the empty ones; where two utilities set the same property, the
 * later one wins, so a caller's `className` overrides a component's defaults. */
export function cn(...classes: (string | false | null | undefined)[]): string {
  return twMerge(classes.filter(Boolean).join(" "));
}
