import { invoke } from "./bridge";

export type ModelKind = "builtin" | "ollama" | "local" | "service";

export interface ModelChoice {
  kind: ModelKind;
  baseUrl: string;
  model: string;
}

// What the host tells the page about the writing model: never the key itself.
export interface WritingModelState {
  choice: ModelChoice;
  // The address the saved key is for (the host sends it nowhere else); null when none is saved.
  keyBaseUrl: string | null;
  keySessionOnly: boolean;
  keyringAnswers: boolean;
  // "own": the app started the server and it follows the choice; "byHand": a local server
  // someone started keeps its own flags; "elsewhere": another machine's server decides.
  server: "own" | "byHand" | "elsewhere";
}

export interface ListedModel {
  name: string;
  size?: number;
}

export interface ModelList {
  reachable: boolean;
  version?: string;
  models: ListedModel[];
  problem?: string;
}

export interface TestOutcome {
  ok: boolean;
  text: string;
}

export function writingModel(): Promise<WritingModelState> {
  return invoke("writingModel|get") as Promise<WritingModelState>;
}

// Saved, and the app's own server started again with it.
export function chooseWritingModel(choice: ModelChoice): Promise<WritingModelState> {
  return invoke("writingModel|set", { ...choice }) as Promise<WritingModelState>;
}

export function saveModelKey(key: string, baseUrl: string, sessionOnly: boolean): Promise<WritingModelState> {
  return invoke("writingModel|saveKey", { key, baseUrl, sessionOnly }) as Promise<WritingModelState>;
}

export function removeModelKey(): Promise<WritingModelState> {
  return invoke("writingModel|removeKey") as Promise<WritingModelState>;
}

export function listModels(kind: ModelKind, baseUrl: string): Promise<ModelList> {
  return invoke("writingModel|listModels", { kind, baseUrl }) as Promise<ModelList>;
}

export function testModel(choice: ModelChoice): Promise<TestOutcome> {
  return invoke("writingModel|test", { ...choice }) as Promise<TestOutcome>;
}
