import { createSettingsStore, type SettingsStore } from "../settingsStore";
import { fakeStoreFile } from "./fakeStoreFile";

export const key = "quorvel-settings";

// The defaults as they appear in a written "state": no previousMessageData or ownStyleId member.
export const writtenDefaults = {
  onboardingComplete: false,
  message: "",
  style: "professional",
  factCheck: false,
  additionalContext: "",
  feedback: "",
  previousResponse: "",
  shortcut: "Shift+CommandOrControl+I",
  ownStyles: [],
};

export const answer = {
  analysis: {
    generatedText: "Kind regards",
    words: [{ previousWord: "cheers", improvement: "more formal" }],
    userStyle: "brief",
  },
  requestId: "r-1",
};

// The record's data as plain JSON: operations and absent fields left out.
export const dataOf = (store: SettingsStore): unknown => JSON.parse(JSON.stringify(store.getState()));

// A container over a fake file holding `stored` under the settings key (nothing when undefined),
// not yet read back.
export function containerOver(stored?: unknown) {
  const fake = fakeStoreFile(stored === undefined ? {} : { [key]: stored });
  return { fake, store: createSettingsStore(fake.file) };
}

// The same, with the read-back finished and its request cleared from the log.
export async function startedOver(stored?: unknown) {
  const started = containerOver(stored);
  await started.fake.settle();
  started.fake.calls.length = 0;
  return started;
}
