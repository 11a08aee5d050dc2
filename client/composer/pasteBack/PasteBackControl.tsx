import { useEffect, useEffectEvent } from "react";
import { ClipboardPaste } from "lucide-react";
import { Button } from "../../ui/Button";
import { pasteBackOffered, pasteBackTooltip } from "./offer";
import { usePasteBack } from "./pasteBackStore";
import { useFormattedRewrite } from "../formatting/formatted";
import { runPasteBack } from "./runPasteBack";

export interface PasteBackControlProps {
  // The rewrite on view.
  text: string | undefined;
  // The editor's text.
  message: string;
}

const isPasteBackKey = (event: KeyboardEvent) =>
  event.key === "Enter" && event.ctrlKey && !event.shiftKey && !event.altKey && !event.metaKey;

// "Paste back" on the response card, and the reason when it could not.
export function PasteBackControl({ text, message }: PasteBackControlProps) {
  const { captured, rewriteOf, running, failure } = usePasteBack();
  const offered = Boolean(text) && pasteBackOffered({ captured, message, rewriteOf });
  const html = useFormattedRewrite(text ?? "");

  const press = () => {
    if (text) void runPasteBack(text, undefined, undefined, undefined, html);
  };
  const pressFromKey = useEffectEvent(press);

  useEffect(() => {
    if (!offered) return;
    const onKey = (event: KeyboardEvent) => {
      if (!isPasteBackKey(event)) return;
      event.preventDefault();
      // A held chord repeats; one press pastes once.
      if (!event.repeat) pressFromKey();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [offered]);

  if (!offered && !failure) return null;
  return (
    <div className="flex flex-col items-end gap-1" data-testid="paste-back">
      {offered ? (
        <Button
          type="button"
          size="sm"
          className="gap-1.5"
          title={pasteBackTooltip(captured?.application ?? null)}
          aria-keyshortcuts="Control+Enter"
          loading={running}
          onClick={press}
        >
          {running ? null : <ClipboardPaste aria-hidden="true" className="size-4" />}
          Paste back
        </Button>
      ) : null}
      {failure ? (
        <p className="self-stretch text-sm text-muted-foreground" role="status" data-testid="paste-back-failure">
          {failure}
        </p>
      ) : null}
    </div>
  );
}
