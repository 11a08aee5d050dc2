import { ChevronDown } from "lucide-react";
import { buttonVariants } from "../ui/Button";
import { styleOptions } from "./styles";

export const pickerClassName = buttonVariants({ variant: "outline", className: "group gap-2 px-3" });

/** What the picker's button shows: the chosen style (nothing for one the list does not know) and a chevron. */
export function StyleFace({ value }: { value: string }) {
  const current = styleOptions.find((option) => option.value === value);
  return (
    <>
      {current ? <span>{current.label}</span> : null}
      <ChevronDown
        aria-hidden="true"
        className="size-4 shrink-0 transition-transform duration-150 group-data-[state=open]:rotate-180"
      />
    </>
  );
}
