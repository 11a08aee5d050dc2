// The rewrite answer is kept whole, as the backend sent it.
import type { GenerateResponse } from "../api/backendClient";

export type { GenerateAnalysis, GenerateResponse, WordImprovement } from "../api/backendClient";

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
