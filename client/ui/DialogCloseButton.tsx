import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";

// The corner "×" of our dialogs.
export function DialogCloseButton() {
  return (
    <Dialog.Close
      className={
        "absolute top-4 right-4 rounded-sm opacity-70 transition-opacity hover:opacity-100 " +
        "focus-visible:outline-hidden focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 " +
        "focus-visible:ring-offset-background"
      }
    >
      <X aria-hidden="true" className="size-4" />
      <span className="sr-only">Close</span>
    </Dialog.Close>
  );
}
