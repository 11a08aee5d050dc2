import { lazy, Suspense, useState } from "react";
import { useToast } from "./toastStore";

// The toast view and its library load with the first toast: most starts never show one.
const Toaster = lazy(() => import("./Toaster").then((module) => ({ default: module.Toaster })));

/** Where toasts appear; mounted once inside the theme provider, whichever screen is shown. */
export function ToastArea() {
  const { toasts } = useToast();
  const [needed, setNeeded] = useState(false);
  // Once loaded it stays, so closing animations and later toasts need no new load.
  if (!needed && toasts.length > 0) setNeeded(true);
  return needed ? (
    <Suspense fallback={null}>
      <Toaster />
    </Suspense>
  ) : null;
}
