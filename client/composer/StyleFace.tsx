import { ChevronDown } from "lucide-react";
import { styleOptions } from "../api/builtInStyles";
import type { OwnStyle } from "../storedSettings/types";
import { buttonVariants } from "../ui/Button";
import { ownStyleLabel } from "./ownStyles";

export const pickerClassName = buttonVariants({ variant: "outline", className: "group min-w-0 gap-2 px-3" });

/**
 * What the picker's button shows: the chosen own style, else the chosen built-in style (nothing
 * for one the list does not know), and a chevron.
 */
export function StyleFace({ value, own }: { value: string; own?: OwnStyle | undefined }) {
  const label = own ? ownStyleLabel(own) : styleOptions.find((option) => option.value === value)?.label;
  return (
    <>
      {label ? <span className="truncate">{label}</span> : null}
      <ChevronDown
        aria-hidden="true"
        className="size-4 shrink-0 transition-transform duration-150 group-data-[state=open]:rotate-180"
      />
    </>
  );
}
