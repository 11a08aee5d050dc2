import { useState } from "react";
import { Ban, CirclePlus } from "lucide-react";
import { Button } from "../ui/Button";
import { fieldClasses, ignoreEnter } from "./ResponseCard";

export interface ContextControlProps {
  value: string;
  onChange: (value: string) => void;
}

// Closing the field only hides it: the context still goes with every request.
export function ContextControl({ value, onChange }: ContextControlProps) {
  const [open, setOpen] = useState(false);
  if (!open) {
    return (
      <Button type="button" variant="outline" className="w-full gap-2" onClick={() => setOpen(true)}>
        <CirclePlus aria-hidden="true" className="size-4" />
        Add additional context
      </Button>
    );
  }
  return (
    <div className="flex gap-2">
      <input
        type="text"
        autoFocus
        placeholder="Add additional context"
        value={value}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={ignoreEnter}
        className={fieldClasses}
      />
      <Button type="button" variant="outline" size="icon" aria-label="Close additional context" onClick={() => setOpen(false)}>
        <Ban aria-hidden="true" className="size-4" />
      </Button>
    </div>
  );
}
