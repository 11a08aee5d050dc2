// The rewrite answer is kept whole, as the backend sent it.
import type { GenerateResponse } from "../api/backendClient";

export type { GenerateAnalysis, GenerateResponse, WordImprovement } from "../api/backendClient";

// A writing style of the user's own: instructions on top of one of the eight built-in styles.
export interface OwnStyle {
  id: string;
  name: string;
  /** One emoji, or empty. */
  emoji: string;
  /** The built-in style it is based on; the backend rewrites in it. */
  basedOn: string;
  instructions: string;
}

/** What an instant action does with its rewrite. */
export type InstantEffect = "replace" | "copy";

// A shortcut of its own that rewrites the selection in the window in front, without our window.
export interface InstantAction {
  shortcut: string;
  /** A built-in style's value, or an own style's id. */
  style: string;
  effect: InstantEffect;
}

// The persisted record. Optional texts and the last answer are `undefined` when absent, so the
// member is dropped from the stored JSON.
export interface SettingsData {
  onboardingComplete: boolean;
  message: string;
  style: string;
  factCheck: boolean;
  additionalContext: string;
  feedback: string | undefined;
  previousResponse: string | undefined;
  previousMessageData: GenerateResponse | undefined;
  shortcut: string;
  /** In the order they were made. */
  ownStyles: OwnStyle[];
  /** The chosen own style; `style` then holds its base style. */
  ownStyleId: string | undefined;
  /** At most eight, in the order of their rows; absent until the first is made. */
  instantActions: InstantAction[] | undefined;
}

export interface SettingsActions {
  setOnboardingComplete: (onboardingComplete: boolean) => void;
  setMessage: (message: string) => void;
  setStyle: (style: string) => void;
  setFactCheck: (factCheck: boolean) => void;
  setAdditionalContext: (additionalContext: string) => void;
  setFeedback: (feedback: string | undefined) => void;
  setPreviousResponse: (previousResponse: string | undefined) => void;
  setPreviousMessageData: (previousMessageData: GenerateResponse | undefined) => void;
  setShortcut: (shortcut: string) => void;
  /** Chooses an own style: `style` becomes its base style. */
  chooseOwnStyle: (id: string) => void;
  /** Adds the style, or replaces the one with its id, and chooses it. */
  saveOwnStyle: (style: OwnStyle) => void;
  /** A deleted style that was chosen leaves its base style chosen. */
  deleteOwnStyle: (id: string) => void;
  setInstantActions: (instantActions: InstantAction[]) => void;
  clearStore: () => void;
}

export type Settings = SettingsData & SettingsActions;

// What the settings need from the host's key-value store file.
export interface SettingsFile {
  get: (key: string) => Promise<unknown>;
  set: (key: string, value: unknown) => Promise<unknown>;
  delete: (key: string) => Promise<unknown>;
  save: () => Promise<unknown>;
}
