import { invoke } from "./bridge";

// A key-value store file under the application data directory, named by its relative path.
export const storeFile = (path: string) => ({
  get: <T>(key: string) => invoke<T | null>("store|get", { path, key }),
  set: (key: string, value: unknown) => invoke<null>("store|set", { path, key, value }),
  has: (key: string) => invoke<boolean>("store|has", { path, key }),
  delete: (key: string) => invoke<boolean>("store|delete", { path, key }),
  clear: () => invoke<null>("store|clear", { path }),
  reset: () => invoke<null>("store|reset", { path }),
  keys: () => invoke<string[]>("store|keys", { path }),
  values: () => invoke<unknown[]>("store|values", { path }),
  entries: () => invoke<[string, unknown][]>("store|entries", { path }),
  length: () => invoke<number>("store|length", { path }),
  load: () => invoke<null>("store|load", { path }),
  save: () => invoke<null>("store|save", { path }),
});
