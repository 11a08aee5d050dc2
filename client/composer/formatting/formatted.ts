import { useEffect, useState } from "react";
import { writeClipboardText } from "../../host/clipboard";
import { usePasteBack, type PasteBackState } from "../pasteBack/pasteBackStore";

// The mapping and its HTML parser load the first time a capture brings formatting along: most
// rewrites never need them.
let loading: Promise<typeof import("./formatRewrite")> | undefined;
const loadFormatting = () => (loading ??= import("./formatRewrite"));

/** The source's HTML of the capture the editor's text came from, while the editor still holds it. */
export function capturedHtmlFor(message: string, state: PasteBackState = usePasteBack.getState()): string | null {
  const { captured } = state;
  return captured && captured.text === message ? (captured.html ?? null) : null;
}

/** The same for the rewrite on view. */
export const viewedHtml = (state: PasteBackState): string | null =>
  state.captured && state.rewriteOf === state.captured.capture ? (state.captured.html ?? null) : null;

/** The text with the source's formatting; null when the source had none to carry. */
export async function formattedHtml(text: string, sourceHtml: string | null): Promise<string | null> {
  if (!sourceHtml || !text) return null;
  try {
    const { formatRewrite } = await loadFormatting();
    return formatRewrite(sourceHtml, text);
  } catch (error) {
    // The plain text still goes where it is asked for.
    console.error("formatting: not carried over", error);
    return null;
  }
}

export type ClipboardWrite = (text: string, html?: string | null) => Promise<void>;

/** Puts the text on the clipboard, formatted beside plain when the source had formatting. */
export async function copyText(
  text: string,
  sourceHtml: string | null,
  write: ClipboardWrite = writeClipboardText,
): Promise<void> {
  if (!sourceHtml) return write(text);
  const html = await formattedHtml(text, sourceHtml);
  return html === null ? write(text) : write(text, html);
}

/** The formatted form of the rewrite on view, once worked out; null without formatting. */
export function useFormattedRewrite(text: string): string | null {
  const sourceHtml = usePasteBack(viewedHtml);
  const [result, setResult] = useState<{ key: string; html: string | null }>({ key: "", html: null });
  const key = sourceHtml && text ? `${sourceHtml}\u0000${text}` : "";
  useEffect(() => {
    if (!key) return;
    let current = true;
    void formattedHtml(text, sourceHtml).then((html) => {
      if (current) setResult({ key, html });
    });
    return () => {
      current = false;
    };
  }, [key, text, sourceHtml]);
  return key && result.key === key ? result.html : null;
}
