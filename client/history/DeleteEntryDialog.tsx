import * as Dialog from "@radix-ui/react-dialog";
import { Button } from "../ui/Button";

export interface DeleteEntryDialogProps {
  open: boolean;
  deleting: boolean;
  onCancel: () => void;
  onConfirm: () => void;
  // Where the focus goes once the dialog has closed (the entry it came from may be gone).
  onClosed: () => void;
}

export function DeleteEntryDialog({ open, deleting, onCancel, onConfirm, onClosed }: DeleteEntryDialogProps) {
  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next ? undefined : onCancel())}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/80" />
        <Dialog.Content
          role="alertdialog"
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            onClosed();
          }}
          className={
            "fixed top-1/2 left-1/2 z-50 grid w-[calc(100%-32px)] max-w-lg -translate-x-1/2 -translate-y-1/2 gap-4 " +
            "rounded-lg border border-[#44403c] bg-background p-4 shadow-lg"
          }
        >
          <div className="flex flex-col gap-1.5 text-center sm:text-left">
            <Dialog.Title className="text-lg font-semibold">Delete this rewrite?</Dialog.Title>
            <Dialog.Description className="text-sm text-muted-foreground">
              The message and its rewrite are removed from your history. This month's message count stays as it is.
            </Dialog.Description>
          </div>
          <div className="flex justify-end gap-2">
            <Dialog.Close asChild>
              <Button variant="outline" disabled={deleting}>
                Cancel
              </Button>
            </Dialog.Close>
            <Button variant="destructive" loading={deleting} onClick={onConfirm}>
              Delete
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
