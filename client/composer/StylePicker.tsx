import { lazy, Suspense } from "react";
import { pickerClassName, StyleFace } from "./StyleFace";

export interface StylePickerProps {
  value: string;
  onChange: (value: string) => void;
}

// The menu and its positioning code are not needed to draw the composer, so they load just
// after it; until then the same button shows, so nothing moves when the menu arrives.
const StyleMenu = lazy(() => import("./StyleMenu").then((module) => ({ default: module.StyleMenu })));

export function StylePicker(props: StylePickerProps) {
  return (
    <Suspense
      fallback={
        <button type="button" aria-label="Writing style" className={pickerClassName}>
          <StyleFace value={props.value} />
        </button>
      }
    >
      <StyleMenu {...props} />
    </Suspense>
  );
}
