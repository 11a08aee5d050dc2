import { useRef } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { Send } from "lucide-react";
import { Button } from "../ui/Button";
import { DialogCloseButton } from "../ui/DialogCloseButton";

export interface ReportIssueDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  text: string;
  onTextChange: (text: string) => void;
  onReport: () => void;
  reporting: boolean;
}

export function ReportIssueDialog({ open, onOpenChange, text, onTextChange, onReport, reporting }: ReportIssueDialogProps) {
  const textArea = useRef<HTMLTextAreaElement>(null);
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/80" />
        <Dialog.Content
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            textArea.current?.focus();
          }}
          className={
            "fixed top-1/2 left-1/2 z-50 grid w-[calc(100%-32px)] max-w-lg -translate-x-1/2 -translate-y-1/2 gap-4 " +
            "rounded-lg border border-[#44403c] bg-background p-4 shadow-lg"
          }
        >
          <div className="flex flex-col gap-1.5 text-center sm:text-left">
            <Dialog.Title className="text-lg font-semibold">Report an Issue</Dialog.Title>
            <Dialog.Description className="text-sm text-muted-foreground">
              Please describe the issue you are experiencing in as much detail as possible.
            </Dialog.Description>
          </div>
          <textarea
            ref={textArea}
            aria-label="Issue"
            placeholder="Write your message here..."
            value={text}
            onChange={(event) => onTextChange(event.target.value)}
            className={
              "min-h-20 w-full resize-none rounded-md border border-stone-200 bg-background px-3 py-2 text-sm " +
              "placeholder:text-muted-foreground focus-visible:outline-hidden focus-visible:ring-2 " +
              "focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background " +
              "dark:border-stone-800"
            }
          />
          <Button className="w-full" loading={reporting} onClick={onReport}>
            {reporting ? null : <Send aria-hidden="true" className="mr-2 size-4" />}
            Report Issue
          </Button>
          <DialogCloseButton />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
