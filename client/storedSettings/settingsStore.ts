import { create } from "zustand";
import { persist } from "zustand/middleware";
import { storeFile } from "../host/store";
import { createHostStorage } from "./hostStorage";
import { defaultSettings, mergeStoredState, ownStylesOf, toStoredState } from "./record";
import type { Settings, SettingsData, SettingsFile } from "./types";

export const settingsKey = "quorvel-settings";
export const settingsFileName = "main.data";
const envelopeVersion = 1;

// One settings container per page load. It starts reading the stored record the moment it is
// created; `store.persist.hasHydrated()` and `store.persist.onFinishHydration(...)` tell when that
// read-back has finished (also when it failed: the defaults are kept then).
//
// Changes made before the read-back finishes: each one takes effect in memory at once, but its
// write is held. When the stored record arrives, every field changed meanwhile keeps its
// in-memory value and every other field takes the stored one; then the merged record is written
// once. Writing earlier would replace the file before we had read it; letting the stored record
// win would undo what the user just did.
export function createSettingsStore(file: SettingsFile) {
  const storage = createHostStorage(file);
  const changedBeforeReadBack = new Set<string>();
  let readBackDone = false;

  const finishReadBack = (): void => {
    readBackDone = true;
    if (changedBeforeReadBack.size > 0) {
      changedBeforeReadBack.clear();
      storage.setItem(settingsKey, {
        state: toStoredState(store.getState()),
        version: envelopeVersion,
      });
    }
  };

  const store = create<Settings>()(
    persist(
      (set, get) => {
        const change = (fields: Partial<SettingsData>): void => {
          if (!readBackDone) Object.keys(fields).forEach((name) => changedBeforeReadBack.add(name));
          set(fields);
        };
        return {
          ...defaultSettings,
          setOnboardingComplete: (onboardingComplete) => change({ onboardingComplete }),
          setMessage: (message) => change({ message }),
          setFactCheck: (factCheck) => change({ factCheck }),
          setAdditionalContext: (additionalContext) => change({ additionalContext }),
          setFeedback: (feedback) => change({ feedback }),
          setPreviousResponse: (previousResponse) => change({ previousResponse }),
          setPreviousMessageData: (previousMessageData) => change({ previousMessageData }),
          setShortcut: (shortcut) => change({ shortcut }),
          // Choosing a built-in style leaves any own style.
          setStyle: (style) => change({ style, ownStyleId: undefined }),
          chooseOwnStyle: (id) => {
            const chosen = ownStylesOf(get()).find((own) => own.id === id);
            if (chosen) change({ style: chosen.basedOn, ownStyleId: chosen.id });
          },
          saveOwnStyle: (style) => {
            const styles = ownStylesOf(get());
            const ownStyles = styles.some((own) => own.id === style.id)
              ? styles.map((own) => (own.id === style.id ? style : own))
              : [...styles, style];
            change({ ownStyles, style: style.basedOn, ownStyleId: style.id });
          },
          deleteOwnStyle: (id) => {
            const state = get();
            const styles = ownStylesOf(state);
            const deleted = styles.find((own) => own.id === id);
            if (!deleted) return;
            const ownStyles = styles.filter((own) => own.id !== id);
            if (state.ownStyleId === id) change({ ownStyles, style: deleted.basedOn, ownStyleId: undefined });
            else change({ ownStyles });
          },
          setInstantActions: (instantActions) => change({ instantActions }),
          clearStore: () => change({ ...defaultSettings }),
        };
      },
      {
        name: settingsKey,
        version: envelopeVersion,
        storage: {
          ...storage,
          setItem: (key, envelope) => {
            if (readBackDone) storage.setItem(key, envelope);
          },
        },
        partialize: toStoredState,
        merge: (stored, current) => mergeStoredState(stored, current, changedBeforeReadBack),
        // Runs after the merge, whether the read-back succeeded or not.
        onRehydrateStorage: () => finishReadBack,
      },
    ),
  );
  return store;
}

export type SettingsStore = ReturnType<typeof createSettingsStore>;

export const useSettings: SettingsStore = createSettingsStore(storeFile(settingsFileName));
