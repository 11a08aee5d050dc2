import { Suspense } from "react";
import { deferred } from "../ui/deferred";
import { pickerClassName, StyleFace } from "./StyleFace";

export interface StylePickerProps {
  value: string;
  onChange: (value: string) => void;
}

// The menu and its positioning code are not needed to draw the composer, so they load just
// after it; until then the same button shows, so nothing moves when the menu arrives.
export const StyleMenu = deferred(() => import("./StyleMenu").then((module) => module.StyleMenu));

export function StylePicker(props: StylePickerProps) {
  return (
    <Suspense
      fallback={
        <button type="button" aria-label="Writing style" className={pickerClassName}>
          <StyleFace value={props.value} />
        </button>
      }
    >
      <StyleMenu.View {...props} />
    </Suspense>
  );
}
