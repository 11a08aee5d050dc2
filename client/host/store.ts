import { invoke } from "./bridge";

// A key-value store file under the application data directory, named by its relative path.
export const storeFile = (path: string) => ({
  get: <T>(key: string) => invoke("store|get", { path, key }) as Promise<T | null>,
  set: (key: string, value: unknown) => invoke("store|set", { path, key, value }),
  has: (key: string) => invoke("store|has", { path, key }),
  delete: (key: string) => invoke("store|delete", { path, key }),
  clear: () => invoke("store|clear", { path }),
  reset: () => invoke("store|reset", { path }),
  keys: () => invoke("store|keys", { path }),
  values: () => invoke("store|values", { path }),
  entries: () => invoke("store|entries", { path }),
  length: () => invoke("store|length", { path }),
  load: () => invoke("store|load", { path }),
  save: () => invoke("store|save", { path }),
});
