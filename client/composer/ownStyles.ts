import { styleOptions } from "../api/builtInStyles";
import type { OwnStyle } from "../storedSettings/types";

export const maxNameLength = 40;
export const maxInstructionsLength = 500;

/** What the dialog edits: an own style before it has an id. */
export type OwnStyleDraft = Omit<OwnStyle, "id">;

export type OwnStyleErrors = Partial<Record<keyof OwnStyleDraft, string>>;

// Built at run time: the `v` flag is newer than the language level we compile for.
const rgiEmoji = new RegExp("^\\p{RGI_Emoji}$", "v");
const pictographic = /\p{Extended_Pictographic}/u;
const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

// One emoji as the user sees it: a single grapheme that is an emoji (flags, skin tones and
// families included), or a pictograph typed without its emoji variation selector.
export function isOneEmoji(text: string): boolean {
  const count = [...graphemes.segment(text)].length;
  return count === 1 && (rgiEmoji.test(text) || pictographic.test(text));
}

const sameName = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

/**
 * Checks a draft against the user's other own styles (`editingId` is the style being edited,
 * which may keep its own name). Lengths are in UTF-16 units, as every length in the client.
 */
export function validateOwnStyle(
  draft: OwnStyleDraft,
  ownStyles: readonly OwnStyle[],
  editingId?: string,
): OwnStyleErrors {
  const errors: OwnStyleErrors = {};
  const name = draft.name.trim();
  if (name === "") errors.name = "Enter a name for the style.";
  else if (name.length > maxNameLength) errors.name = `The name can be at most ${maxNameLength} characters.`;
  else if (ownStyles.some((own) => own.id !== editingId && sameName(own.name, name)))
    errors.name = `You already have a style named "${name}".`;

  const emoji = draft.emoji.trim();
  if (emoji !== "" && !isOneEmoji(emoji)) errors.emoji = "The emoji must be a single emoji, or left empty.";

  if (!styleOptions.some((option) => option.value === draft.basedOn)) errors.basedOn = "Choose a style to base it on.";

  if (draft.instructions.trim() === "") errors.instructions = "Enter the instructions for the style.";
  else if (draft.instructions.length > maxInstructionsLength)
    errors.instructions = `The instructions can be at most ${maxInstructionsLength} characters.`;
  return errors;
}

export const hasErrors = (errors: OwnStyleErrors) => Object.keys(errors).length > 0;

/** The style as it is stored: name and emoji without surrounding blanks, instructions as typed. */
export function ownStyleFrom(draft: OwnStyleDraft, id: string): OwnStyle {
  return {
    id,
    name: draft.name.trim(),
    emoji: draft.emoji.trim(),
    basedOn: draft.basedOn,
    instructions: draft.instructions,
  };
}

export const ownStyleLabel = (own: Pick<OwnStyle, "emoji" | "name">) => (own.emoji ? `${own.emoji} ${own.name}` : own.name);

export const newOwnStyleId = () => crypto.randomUUID();

export const chosenOwn = (ownStyles: readonly OwnStyle[] = [], id: string | undefined) =>
  id === undefined ? undefined : ownStyles.find((own) => own.id === id);
