import type { InstantAction, OwnStyle, Settings, SettingsData } from "./types";

// Key order here is the order of the members of the stored "state".
export const defaultSettings: Readonly<SettingsData> = {
  onboardingComplete: false,
  message: "",
  style: "professional",
  factCheck: false,
  additionalContext: "",
  feedback: "",
  previousResponse: "",
  previousMessageData: undefined,
  shortcut: "Shift+CommandOrControl+I",
  ownStyles: [],
  ownStyleId: undefined,
  instantActions: undefined,
};

const fieldNames = Object.keys(defaultSettings) as (keyof SettingsData)[];
const isFieldName = (name: string): boolean => Object.hasOwn(defaultSettings, name);

export type StoredState = Record<string, unknown>;

export function isJsonObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// The record as it goes into the envelope: the fields in their fixed order, then any members
// an older or newer client left in the file, which we carry along untouched. Operations are left out.
export function toStoredState(record: Settings): StoredState {
  const extras = Object.entries(record).filter(
    ([name, value]) => !isFieldName(name) && typeof value !== "function",
  );
  return Object.fromEntries([...fieldNames.map((name) => [name, record[name]]), ...extras]);
}

// Lays the stored "state" over the record in memory, one level deep. Fields changed in memory
// before the read-back finished are skipped: those edits are newer than anything in the file.
// A stored member can never replace an operation, and a "state" that is not an object is ignored
// (spreading a text would add one member per character).
export function mergeStoredState(
  stored: unknown,
  current: Settings,
  changedBeforeReadBack: ReadonlySet<string>,
): Settings {
  if (!isJsonObject(stored)) return current;
  const operations = current as unknown as Record<string, unknown>;
  const taken = Object.entries(stored).filter(
    ([name]) => !changedBeforeReadBack.has(name) && typeof operations[name] !== "function",
  );
  // fromEntries and spread define members rather than assign them, so a stored "__proto__" stays data.
  return { ...current, ...Object.fromEntries(taken) };
}

const isOwnStyle = (value: unknown): value is OwnStyle =>
  isJsonObject(value) &&
  ["id", "name", "emoji", "basedOn", "instructions"].every((name) => typeof value[name] === "string");

// The own styles as the record holds them; entries a hand-edited or damaged file left in a shape we
// cannot show are skipped, not shown broken.
export function ownStylesOf(record: Pick<SettingsData, "ownStyles">): OwnStyle[] {
  return Array.isArray(record.ownStyles) ? record.ownStyles.filter(isOwnStyle) : [];
}

/** The chosen own style, if it still exists. */
export function chosenOwnStyle(record: Pick<SettingsData, "ownStyles" | "ownStyleId">): OwnStyle | undefined {
  return record.ownStyleId === undefined ? undefined : ownStylesOf(record).find((own) => own.id === record.ownStyleId);
}

export const maxInstantActions = 8;

const isInstantAction = (value: unknown): value is InstantAction =>
  isJsonObject(value) &&
  typeof value.shortcut === "string" &&
  typeof value.style === "string" &&
  (value.effect === "replace" || value.effect === "copy");

// The instant actions as the record holds them (a file from before they existed has none); rows
// a hand-edited file left in a shape we cannot run are skipped.
export function instantActionsOf(record: Pick<SettingsData, "instantActions">): InstantAction[] {
  return Array.isArray(record.instantActions)
    ? record.instantActions.filter(isInstantAction).slice(0, maxInstantActions)
    : [];
}
