import { Suspense, useState } from "react";
import type { OwnStyle } from "../storedSettings/types";
import { deferred } from "../ui/deferred";
import { chosenOwn } from "./ownStyles";
import { pickerClassName, StyleFace } from "./StyleFace";
import type { StyleMenuProps } from "./StyleMenu";

export interface StylePickerProps {
  /** The built-in style (the base style while an own style is chosen). */
  value: string;
  onChange: (value: string) => void;
  ownStyles?: readonly OwnStyle[];
  /** The chosen own style, if any. */
  ownStyleId?: string | undefined;
  onChooseOwn?: (id: string) => void;
  onSaveOwn?: (style: OwnStyle) => void;
  onDeleteOwn?: (id: string) => void;
}

// The menu and its positioning code are not needed to draw the composer, so they load just
// after it; until then the same button shows, so nothing moves when the menu arrives, and a
// press on it is not lost: the menu opens as it arrives.
export const StyleMenu = deferred<StyleMenuProps>(() => import("./StyleMenu").then((module) => module.StyleMenu));

export function StylePicker(props: StylePickerProps) {
  const [pressedEarly, setPressedEarly] = useState(false);
  return (
    <Suspense
      fallback={
        <button
          type="button"
          aria-label="Writing style"
          className={pickerClassName}
          onClick={() => {
            setPressedEarly(true);
            void StyleMenu.load();
          }}
        >
          <StyleFace value={props.value} own={chosenOwn(props.ownStyles, props.ownStyleId)} />
        </button>
      }
    >
      <StyleMenu.View {...props} defaultOpen={pressedEarly} />
    </Suspense>
  );
}
