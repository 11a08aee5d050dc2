import { Suspense, useState } from "react";
import { deferred } from "../ui/deferred";
import { pickerClassName, StyleFace } from "./StyleFace";
import type { StyleMenuProps } from "./StyleMenu";

export interface StylePickerProps {
  value: string;
  onChange: (value: string) => void;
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
          <StyleFace value={props.value} />
        </button>
      }
    >
      <StyleMenu.View {...props} defaultOpen={pressedEarly} />
    </Suspense>
  );
}
