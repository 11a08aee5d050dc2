import type { SettingsFile } from "../types";

export type StoreCall =
  | { operation: "get" | "delete"; key: string }
  | { operation: "set"; key: string; value: unknown }
  | { operation: "save" };

interface Waiting {
  call: StoreCall;
  answer: () => void;
}

// A host store file that carries out a request only when the test answers it: the order of the
// answers is the order in which the host ran the requests. `memory` is the store, `saved` the file.
export function fakeStoreFile(initial: Record<string, unknown> = {}) {
  const memory = new Map(Object.entries(structuredClone(initial)));
  let saved: Record<string, unknown> = structuredClone(initial);
  const calls: StoreCall[] = [];
  const waiting: Waiting[] = [];
  const failing = new Set<StoreCall["operation"]>();

  function request(call: StoreCall, effect: () => unknown): Promise<unknown> {
    calls.push(call);
    return new Promise((resolve, reject) => {
      waiting.push({
        call,
        answer: () => (failing.has(call.operation) ? reject(new Error("store failed")) : resolve(effect())),
      });
    });
  }

  const file: SettingsFile = {
    get: (key) => request({ operation: "get", key }, () => structuredClone(memory.get(key) ?? null)),
    set: (key, value) =>
      request({ operation: "set", key, value }, () => {
        memory.set(key, structuredClone(value));
        return null;
      }),
    delete: (key) => request({ operation: "delete", key }, () => memory.delete(key)),
    save: () =>
      request({ operation: "save" }, () => {
        saved = structuredClone(Object.fromEntries(memory));
        return null;
      }),
  };

  // Answers requests, including those the answers lead to, until none is left. `pick` chooses
  // which of the waiting requests the host runs next; the oldest by default.
  async function settle(pick: (count: number) => number = () => 0): Promise<void> {
    await drainTasks();
    while (waiting.length > 0) {
      const [next] = waiting.splice(pick(waiting.length), 1);
      next?.answer();
      await drainTasks();
    }
  }

  return {
    file,
    calls,
    settle,
    saved: () => saved,
    sets: () => calls.filter((call) => call.operation === "set"),
    fail: (operation: StoreCall["operation"], on = true) =>
      on ? failing.add(operation) : failing.delete(operation),
  };
}

// Lets every promise chain started so far run to its end.
const drainTasks = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// A small seeded generator, so a shuffled run is the same on every machine.
export function seededPick(seed: number): (count: number) => number {
  let state = seed >>> 0;
  return (count) => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (((t ^ (t >>> 14)) >>> 0) % count);
  };
}
