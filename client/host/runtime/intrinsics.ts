// The built-ins the runtime calls after start-up, taken while the page's own code has not run yet.
// The page may later replace any global or prototype method (Map.prototype.get, JSON.stringify,
// Promise.prototype.then, Function.prototype.call...); what is taken here is called without looking
// anything up on a prototype.

// `method` as a plain function of its receiver: uncurry(Map.prototype.get)(map, key).
export const uncurry = Function.prototype.bind.bind(Function.prototype.call) as <Self, Args extends unknown[], Result>(
  method: (this: Self, ...args: Args) => Result,
) => (self: Self, ...args: Args) => Result;

export const MapCtor = Map;
export const mapGet: <K, V>(map: Map<K, V>, key: K) => V | undefined = uncurry(Map.prototype.get);
export const mapSet: <K, V>(map: Map<K, V>, key: K, value: V) => Map<K, V> = uncurry(Map.prototype.set);
export const mapHas: <K, V>(map: Map<K, V>, key: K) => boolean = uncurry(Map.prototype.has);
export const mapDelete: <K, V>(map: Map<K, V>, key: K) => boolean = uncurry(Map.prototype.delete);
export const stringify = JSON.stringify;
export const parse = JSON.parse;
export const PromiseCtor = Promise;
export const promiseThen: <T>(
  promise: Promise<T>,
  onFulfilled: (value: T) => void,
  onRejected: (reason: unknown) => void,
) => Promise<void> = uncurry(Promise.prototype.then);
export const defineProperty = Object.defineProperty;
export const freeze = Object.freeze;
export const StringCtor = String;
export const Uint32ArrayCtor = Uint32Array;

// What an object made as `{ __proto__: null, ... }` declares: having no prototype, it reaches
// JSON.stringify (or defineProperty) without meeting a toJSON (or a getter) the page put on
// Object.prototype, and no field it lacks is looked up there.
export interface Bare {
  readonly __proto__?: null;
}
