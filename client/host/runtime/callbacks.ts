import { type Bare, MapCtor, mapDelete, mapGet, mapHas, mapSet } from "./intrinsics";

// A page function the host (or an answer) calls by number: answers, shortcuts, program events and
// event listeners all arrive as runCallback(id, value).
export type CallbackId = number;

interface Entry extends Bare {
  readonly callback: (value: never) => void;
  readonly once: boolean;
}

export interface Callbacks extends Bare {
  // Registers `callback`; a one-shot one is forgotten when it first runs.
  transformCallback<T>(callback: (value: T) => void, once?: boolean): CallbackId;
  // Runs the callback of `id` with `value`; an unknown (or spent) id does nothing.
  runCallback(id: CallbackId, value: unknown): void;
  forget(id: CallbackId): void;
}

export function createCallbacks(randomId: () => CallbackId): Callbacks {
  const table = new MapCtor<CallbackId, Entry>();

  function transformCallback<T>(callback: (value: T) => void, once?: boolean): CallbackId {
    let id = randomId();
    while (mapHas(table, id)) id = randomId();
    mapSet(table, id, { __proto__: null, callback, once: once === true });
    return id;
  }

  function runCallback(id: CallbackId, value: unknown): void {
    const entry = mapGet(table, id);
    if (entry === undefined) return;
    if (entry.once) mapDelete(table, id);
    const callback = entry.callback as (value: unknown) => void;
    callback(value);
  }

  function forget(id: CallbackId): void {
    mapDelete(table, id);
  }

  return { __proto__: null, transformCallback, runCallback, forget };
}
