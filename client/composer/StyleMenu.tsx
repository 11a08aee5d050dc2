import { Fragment, useRef, useState } from "react";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { styleOptions } from "../api/builtInStyles";
import type { OwnStyle } from "../storedSettings/types";
import { OwnStyleDialog } from "./OwnStyleDialog";
import { chosenOwn, ownStyleLabel } from "./ownStyles";
import { pickerClassName, StyleFace } from "./StyleFace";
import type { StylePickerProps } from "./StylePicker";

export interface StyleMenuProps extends StylePickerProps {
  /** Opens at once: the button was pressed before the menu's code was there. */
  defaultOpen?: boolean;
}

const itemClasses =
  "cursor-default px-3 py-1.5 outline-none select-none data-highlighted:bg-accent data-highlighted:text-accent-foreground";
const lineClasses = "mx-1 h-px bg-stone-200 dark:bg-stone-800";

type DialogState = { mode: "new" } | { mode: "edit"; style: OwnStyle } | undefined;

export function StyleMenu({
  value,
  onChange,
  ownStyles = [],
  ownStyleId,
  onChooseOwn = () => {},
  onSaveOwn = () => {},
  onDeleteOwn = () => {},
  defaultOpen = false,
}: StyleMenuProps) {
  const [dialog, setDialog] = useState<DialogState>(undefined);
  const trigger = useRef<HTMLButtonElement>(null);
  // Read as the menu closes, before the render that shows the dialog.
  const dialogOpening = useRef(false);
  const openDialog = (state: NonNullable<DialogState>) => {
    dialogOpening.current = true;
    setDialog(state);
  };
  const chosen = chosenOwn(ownStyles, ownStyleId);
  return (
    <>
      <DropdownMenu.Root modal={false} defaultOpen={defaultOpen}>
        <DropdownMenu.Trigger ref={trigger} type="button" aria-label="Writing style" className={pickerClassName}>
          <StyleFace value={value} own={chosen} />
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content
            align="start"
            sideOffset={4}
            collisionPadding={8}
            // The dialog takes the focus from here; the menu must not hand it back to its button.
            onCloseAutoFocus={(event) => {
              if (dialogOpening.current) event.preventDefault();
              dialogOpening.current = false;
            }}
            className={
              "z-50 max-h-(--radix-dropdown-menu-content-available-height) w-max max-w-[calc(100vw-16px)] " +
              "overflow-y-auto rounded-md border border-stone-200 bg-popover py-1 text-sm " +
              "text-popover-foreground shadow-md dark:border-stone-800"
            }
          >
            {styleOptions.map((option, index) => (
              <Fragment key={option.value}>
                {index > 0 ? <DropdownMenu.Separator className={lineClasses} /> : null}
                <DropdownMenu.Item onSelect={() => onChange(option.value)} className={itemClasses}>
                  {option.label}
                </DropdownMenu.Item>
              </Fragment>
            ))}
            <DropdownMenu.Separator className="my-1 h-1 bg-stone-200 dark:bg-stone-800" data-testid="own-styles-separator" />
            {ownStyles.map((own) => (
              <Fragment key={own.id}>
                <DropdownMenu.Item onSelect={() => onChooseOwn(own.id)} className={`${itemClasses} max-w-72 truncate`}>
                  {ownStyleLabel(own)}
                </DropdownMenu.Item>
                <DropdownMenu.Separator className={lineClasses} />
              </Fragment>
            ))}
            {chosen ? (
              <>
                <DropdownMenu.Item
                  onSelect={() => openDialog({ mode: "edit", style: chosen })}
                  className={`${itemClasses} text-muted-foreground`}
                >
                  Edit style…
                </DropdownMenu.Item>
                <DropdownMenu.Separator className={lineClasses} />
              </>
            ) : null}
            <DropdownMenu.Item onSelect={() => openDialog({ mode: "new" })} className={`${itemClasses} text-muted-foreground`}>
              New style…
            </DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      {dialog ? (
        <OwnStyleDialog
          key={dialog.mode === "edit" ? dialog.style.id : "new"}
          editing={dialog.mode === "edit" ? dialog.style : undefined}
          defaultBasedOn={value}
          ownStyles={ownStyles}
          onSave={(style) => {
            onSaveOwn(style);
            setDialog(undefined);
          }}
          onDelete={(id) => {
            onDeleteOwn(id);
            setDialog(undefined);
          }}
          onCancel={() => setDialog(undefined)}
          returnFocusTo={trigger}
        />
      ) : null}
    </>
  );
}
