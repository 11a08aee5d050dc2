import type { PersistStorage, StorageValue } from "zustand/middleware";
import { isJsonObject, type StoredState } from "./record";
import type { SettingsFile } from "./types";
import { createWriteQueue } from "./writeQueue";

// Copies through JSON text: the copy shares nothing with the caller, and undefined members
// (absent fields) drop out.
const throughJson = (value: unknown): unknown => JSON.parse(JSON.stringify(value)) as unknown;

// The persist middleware's storage over one host store file. The stored value is the envelope
// object itself, not JSON text inside a string.
export function createHostStorage(file: SettingsFile): PersistStorage<StoredState, void> {
  const queue = createWriteQueue(file);
  return {
    async getItem(key) {
      try {
        const stored = throughJson(await file.get(key));
        // Only the shape of an object is checked here: the middleware reads "version" only when
        // it is a number, and the merge ignores a "state" that is not an object.
        return isJsonObject(stored) ? (stored as StorageValue<StoredState>) : null;
      } catch {
        // A store that cannot be read leaves the defaults; the next write replaces its content.
        return null;
      }
    },
    setItem(key, envelope) {
      queue.set(key, throughJson(envelope));
    },
    removeItem(key) {
      queue.delete(key);
    },
  };
}
