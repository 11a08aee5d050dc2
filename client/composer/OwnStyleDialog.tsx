import { useId, useRef, useState, type FormEvent, type RefObject } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { styleOptions } from "../api/builtInStyles";
import type { OwnStyle } from "../storedSettings/types";
import { Button } from "../ui/Button";
import { DialogCloseButton } from "../ui/DialogCloseButton";
import { cn } from "../ui/cn";
import {
  hasErrors,
  maxInstructionsLength,
  newOwnStyleId,
  ownStyleFrom,
  validateOwnStyle,
  type OwnStyleDraft,
  type OwnStyleErrors,
} from "./ownStyles";

export interface OwnStyleDialogProps {
  /** The style to edit; a new one when absent. */
  editing: OwnStyle | undefined;
  defaultBasedOn: string;
  ownStyles: readonly OwnStyle[];
  onSave: (style: OwnStyle) => void;
  onDelete: (id: string) => void;
  onCancel: () => void;
  returnFocusTo: RefObject<HTMLElement | null>;
}

const fieldClasses =
  "w-full rounded-md border border-stone-200 bg-background px-3 text-sm placeholder:text-muted-foreground " +
  "focus-visible:outline-hidden focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 " +
  "focus-visible:ring-offset-background aria-invalid:border-red-600 dark:border-stone-800 dark:aria-invalid:border-red-500";

const order: (keyof OwnStyleDraft)[] = ["name", "emoji", "basedOn", "instructions"];

function FieldError({ id, text }: { id: string; text: string | undefined }) {
  return text ? (
    <p id={id} className="text-xs text-red-600 dark:text-red-400">
      {text}
    </p>
  ) : null;
}

export function OwnStyleDialog({
  editing,
  defaultBasedOn,
  ownStyles,
  onSave,
  onDelete,
  onCancel,
  returnFocusTo,
}: OwnStyleDialogProps) {
  const [draft, setDraft] = useState<OwnStyleDraft>(() =>
    editing
      ? { name: editing.name, emoji: editing.emoji, basedOn: editing.basedOn, instructions: editing.instructions }
      : {
          name: "",
          emoji: "",
          basedOn: styleOptions.some((option) => option.value === defaultBasedOn) ? defaultBasedOn : "professional",
          instructions: "",
        },
  );
  // Messages appear once Save was pressed, then follow every edit.
  const [tried, setTried] = useState(false);
  const errors: OwnStyleErrors = tried ? validateOwnStyle(draft, ownStyles, editing?.id) : {};
  const id = useId();
  const fieldId = (name: keyof OwnStyleDraft) => `${id}-${name}`;
  const errorId = (name: keyof OwnStyleDraft) => `${id}-${name}-error`;
  const counterId = `${id}-counter`;
  const fields = useRef<Partial<Record<keyof OwnStyleDraft, HTMLElement | null>>>({});
  const set = (name: keyof OwnStyleDraft) => (event: { target: { value: string } }) =>
    setDraft((current) => ({ ...current, [name]: event.target.value }));
  const described = (name: keyof OwnStyleDraft, ...more: string[]) =>
    [errors[name] ? errorId(name) : "", ...more].filter(Boolean).join(" ") || undefined;

  const save = (event: FormEvent) => {
    event.preventDefault();
    // React passes events on through portals: the composer's own form must not take this one as "Generate".
    event.stopPropagation();
    setTried(true);
    const found = validateOwnStyle(draft, ownStyles, editing?.id);
    if (hasErrors(found)) {
      fields.current[order.find((name) => found[name]) ?? "name"]?.focus();
      return;
    }
    onSave(ownStyleFrom(draft, editing?.id ?? newOwnStyleId()));
  };

  const length = draft.instructions.length;
  return (
    <Dialog.Root open onOpenChange={(open) => (open ? undefined : onCancel())}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/80" />
        <Dialog.Content
          aria-describedby={undefined}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            fields.current.name?.focus();
          }}
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            returnFocusTo.current?.focus();
          }}
          className={
            "fixed top-1/2 left-1/2 z-50 max-h-[calc(100%-32px)] w-[calc(100%-32px)] max-w-lg -translate-x-1/2 " +
            "-translate-y-1/2 overflow-y-auto rounded-lg border border-[#44403c] bg-background p-4 shadow-lg"
          }
          data-testid="own-style-dialog"
        >
          <Dialog.Title className="mb-3 text-lg font-semibold">{editing ? "Edit style" : "New style"}</Dialog.Title>
          <form className="flex flex-col gap-3" onSubmit={save} noValidate>
            <div className="flex gap-3">
              <div className="flex min-w-0 flex-1 flex-col gap-1">
                <label htmlFor={fieldId("name")} className="text-sm font-medium">
                  Name
                </label>
                <input
                  id={fieldId("name")}
                  ref={(element) => void (fields.current.name = element)}
                  value={draft.name}
                  onChange={set("name")}
                  placeholder="Team release notes"
                  autoComplete="off"
                  aria-required="true"
                  aria-invalid={errors.name ? true : undefined}
                  aria-describedby={described("name")}
                  className={cn(fieldClasses, "h-10")}
                />
              </div>
              <div className="flex w-20 shrink-0 flex-col gap-1">
                <label htmlFor={fieldId("emoji")} className="text-sm font-medium">
                  Emoji
                </label>
                <input
                  id={fieldId("emoji")}
                  ref={(element) => void (fields.current.emoji = element)}
                  value={draft.emoji}
                  onChange={set("emoji")}
                  autoComplete="off"
                  aria-invalid={errors.emoji ? true : undefined}
                  aria-describedby={described("emoji")}
                  className={cn(fieldClasses, "h-10 text-center")}
                />
              </div>
            </div>
            <FieldError id={errorId("name")} text={errors.name} />
            <FieldError id={errorId("emoji")} text={errors.emoji} />
            <div className="flex flex-col gap-1">
              <label htmlFor={fieldId("basedOn")} className="text-sm font-medium">
                Based on
              </label>
              <select
                id={fieldId("basedOn")}
                ref={(element) => void (fields.current.basedOn = element)}
                value={draft.basedOn}
                onChange={set("basedOn")}
                aria-invalid={errors.basedOn ? true : undefined}
                aria-describedby={described("basedOn")}
                className={cn(fieldClasses, "h-10 text-foreground")}
              >
                {styleOptions.map((option) => (
                  <option key={option.value} value={option.value}>
                    {option.label}
                  </option>
                ))}
              </select>
              <FieldError id={errorId("basedOn")} text={errors.basedOn} />
            </div>
            <div className="flex flex-col gap-1">
              <div className="flex items-baseline justify-between">
                <label htmlFor={fieldId("instructions")} className="text-sm font-medium">
                  Instructions
                </label>
                <span
                  id={counterId}
                  className={cn(
                    "text-xs tabular-nums",
                    length > maxInstructionsLength ? "font-medium text-red-600 dark:text-red-400" : "text-muted-foreground",
                  )}
                >
                  {length}/{maxInstructionsLength}
                </span>
              </div>
              <textarea
                id={fieldId("instructions")}
                ref={(element) => void (fields.current.instructions = element)}
                value={draft.instructions}
                onChange={set("instructions")}
                placeholder="Short sentences, no exclamation marks, end with the next step."
                aria-required="true"
                aria-invalid={errors.instructions ? true : undefined}
                aria-describedby={described("instructions", counterId)}
                className={cn(fieldClasses, "h-28 resize-none py-2")}
              />
              <FieldError id={errorId("instructions")} text={errors.instructions} />
            </div>
            <div className="mt-1 flex items-center gap-2">
              {editing ? (
                <Button type="button" variant="destructive" onClick={() => onDelete(editing.id)}>
                  Delete
                </Button>
              ) : null}
              <Button type="button" variant="outline" className="ml-auto" onClick={onCancel}>
                Cancel
              </Button>
              <Button type="submit">Save</Button>
            </div>
          </form>
          <DialogCloseButton />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
