import { Fragment } from "react";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { pickerClassName, StyleFace } from "./StyleFace";
import type { StylePickerProps } from "./StylePicker";
import { styleOptions } from "./styles";

export interface StyleMenuProps extends StylePickerProps {
  /** Opens at once: the button was pressed before the menu's code was there. */
  defaultOpen?: boolean;
}

export function StyleMenu({ value, onChange, defaultOpen = false }: StyleMenuProps) {
  return (
    <DropdownMenu.Root modal={false} defaultOpen={defaultOpen}>
      <DropdownMenu.Trigger
        type="button"
        aria-label="Writing style"
        className={pickerClassName}
      >
        <StyleFace value={value} />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          align="start"
          sideOffset={4}
          className={
            "z-50 w-max overflow-hidden rounded-md border border-stone-200 bg-popover py-1 text-sm " +
            "text-popover-foreground shadow-md dark:border-stone-800"
          }
        >
          {styleOptions.map((option, index) => (
            <Fragment key={option.value}>
              {index > 0 ? <DropdownMenu.Separator className="mx-1 h-px bg-stone-200 dark:bg-stone-800" /> : null}
              <DropdownMenu.Item
                onSelect={() => onChange(option.value)}
                className="cursor-default px-3 py-1.5 outline-none select-none data-highlighted:bg-accent data-highlighted:text-accent-foreground"
              >
                {option.label}
              </DropdownMenu.Item>
            </Fragment>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
