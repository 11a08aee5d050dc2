import { useCallback, useEffect, useState } from "react";
import { Check, ChevronDown, Copy, RotateCcw, Trash2 } from "lucide-react";
import { styleOptions } from "../api/builtInStyles";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { ClampedText } from "./ClampedText";
import type { HistoryEntry } from "./historyClient";

export interface HistoryEntryCardProps {
  entry: HistoryEntry;
  onCopy: (entry: HistoryEntry) => Promise<void>;
  onUseAgain: (entry: HistoryEntry) => void;
  onDelete: (entry: HistoryEntry) => void;
}

const when = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

// The style as the composer's list names it; one it does not know, as stored.
export function styleLabel(value: string): string {
  return styleOptions.find((option) => option.value === value)?.label ?? value;
}

const copiedFor = 2000;

export function HistoryEntryCard({ entry, onCopy, onUseAgain, onDelete }: HistoryEntryCardProps) {
  const [expanded, setExpanded] = useState(false);
  const [messageClamped, setMessageClamped] = useState(false);
  const [rewriteClamped, setRewriteClamped] = useState(false);
  const [copied, setCopied] = useState(false);
  const created = new Date(entry.created_at);
  const textId = `history-entry-${entry.id}`;

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), copiedFor);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = useCallback(() => {
    // A failed write leaves the label as it was; there is nothing else to tell.
    onCopy(entry).then(
      () => setCopied(true),
      (error: unknown) => console.error("clipboard write failed", error),
    );
  }, [entry, onCopy]);

  return (
    <article
      className="flex flex-col gap-3 rounded-lg bg-primary/5 p-4 shadow-sm"
      aria-label={`${styleLabel(entry.style)}, ${when.format(created)}`}
      data-testid="history-entry"
    >
      <header className="flex items-center justify-between gap-2">
        <span className="text-sm font-medium">{styleLabel(entry.style)}</span>
        <time className="text-xs text-muted-foreground" dateTime={entry.created_at}>
          {when.format(created)}
        </time>
      </header>
      <div className="flex flex-col gap-2" id={textId}>
        <ClampedText label="Message" text={entry.message} expanded={expanded} onClamped={setMessageClamped} />
        <ClampedText label="Rewrite" text={entry.generated_text} expanded={expanded} onClamped={setRewriteClamped} />
      </div>
      <div className="flex items-center gap-1">
        {expanded || messageClamped || rewriteClamped ? (
          <Button
            variant="ghost"
            size="sm"
            className="h-8 px-2 text-muted-foreground"
            aria-expanded={expanded}
            aria-controls={textId}
            onClick={() => setExpanded(!expanded)}
          >
            <ChevronDown
              aria-hidden="true"
              className={cn("mr-1 size-4 transition-transform", expanded ? "rotate-180" : null)}
            />
            {expanded ? "Less" : "More"}
          </Button>
        ) : null}
        <div className="ml-auto flex items-center gap-1">
          <Button variant="ghost" size="sm" className="h-8 px-2" onClick={copy}>
            {copied ? (
              <Check aria-hidden="true" className="mr-1.5 size-4 text-green-600 dark:text-green-500" />
            ) : (
              <Copy aria-hidden="true" className="mr-1.5 size-4" />
            )}
            <span aria-live="polite">{copied ? "Copied" : "Copy"}</span>
          </Button>
          <Button variant="ghost" size="sm" className="h-8 px-2" onClick={() => onUseAgain(entry)}>
            <RotateCcw aria-hidden="true" className="mr-1.5 size-4" />
            Use again
          </Button>
          <Button
            variant="ghost"
            size="sm"
            className="h-8 px-2 text-red-600 hover:text-red-700 dark:text-red-400 dark:hover:text-red-300"
            onClick={() => onDelete(entry)}
          >
            <Trash2 aria-hidden="true" className="mr-1.5 size-4" />
            Delete
          </Button>
        </div>
      </div>
    </article>
  );
}
