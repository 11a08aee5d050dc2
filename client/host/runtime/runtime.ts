// The page's half of the bridge, installed by the host's start-up script before any of the page's
// own code runs (startup.ts). Requests go out through the page socket where the page has it,
// otherwise through WebKit's messages; either answer carries {"ok", "value"}, and the page then
// calls the one-shot callback it registered for that outcome. Callbacks with ids are also how the
// host reaches handlers (shortcuts, program events, event listeners).
//
// Everything used after start-up is taken at start (intrinsics.ts); the objects that reach
// JSON.stringify have no prototype, so no toJSON of the page's sees them. The page key lives only in
// the closure of installRuntime, and in no function the page can read the source of.
import { type CallbackId, createCallbacks } from "./callbacks";
import {
  type Bare,
  MapCtor,
  PromiseCtor,
  StringCtor,
  Uint32ArrayCtor,
  defineProperty,
  freeze,
  mapGet,
  mapSet,
  parse,
  stringify,
  uncurry,
} from "./intrinsics";
import { type SocketSend, type TransportKind, type WebKitMessageHandler, createTransport } from "./transport";

export type { CallbackId } from "./callbacks";
export type { TransportKind } from "./transport";

// What a listener receives for each event the host dispatches.
export interface HostEventMessage<T = unknown> {
  event: string;
  windowLabel: string | null;
  payload: T;
  id: number;
}

// `window.__QUORVEL__`, frozen and fixed on the window.
export interface QuorvelRuntime {
  // Which way requests travel now.
  readonly transport: TransportKind;
  // The host's windows, and the one this page runs in.
  readonly windowLabels: readonly string[];
  readonly windowLabel: string;
  // Resolves with the host's result, rejects with its failure text.
  invoke(operation: string, args?: Record<string, unknown>): Promise<unknown>;
  // Registers a page function the host may call by id (any number of times, or once).
  transformCallback<T>(callback: (value: T) => void, once?: boolean): CallbackId;
  runCallback(id: CallbackId, value: unknown): void;
  // Called by the host: runs the listeners of `event` newest first; a listener bound to a window
  // hears only events for that window or for all of them (`windowLabel` null).
  dispatchEvent(event: string, windowLabel: string | null, payload: unknown): void;
  // Resolves with the listener's id once the host has registered it.
  listen<T>(event: string, handler: (event: HostEventMessage<T>) => void, windowLabel?: string | null): Promise<number>;
}

// What the host adds to the script.
export interface StartupConfig {
  pageKey: string;
  windowLabels: readonly string[];
  windowLabel: string;
}

// The globals the runtime reads and writes: what WebKit, the web extension and the page give it.
export interface RuntimePage {
  __QUORVEL__?: QuorvelRuntime;
  __quorvelSocket?: unknown;
  __quorvelSocketSend?: SocketSend;
  webkit: { messageHandlers: { quorvel: WebKitMessageHandler } };
  crypto: Pick<Crypto, "getRandomValues">;
  alert: (message?: unknown) => void;
  confirm: (message?: unknown) => unknown;
}

interface Listener extends Bare {
  readonly id: number;
  readonly windowLabel: string | null;
  readonly handler: CallbackId;
}

// Event name -> { count, byIndex: index -> listener }, oldest first.
interface EventListeners extends Bare {
  count: number;
  readonly byIndex: Map<number, Listener>;
}

interface Reply {
  ok: boolean;
  value: unknown;
}

const ignore = () => {};

export function installRuntime(page: RuntimePage, config: StartupConfig): void {
  if (page.__QUORVEL__) return;
  const pageKey = config.pageKey;
  const windowLabels = freeze(config.windowLabels);
  const windowLabel = config.windowLabel;

  const cryptoObject = page.crypto;
  const getRandomValues = uncurry(cryptoObject.getRandomValues);
  const socketSend = typeof page.__quorvelSocketSend === "function" ? page.__quorvelSocketSend : null;
  // Taken out of reach of the page's own code, like everything else here.
  delete page.__quorvelSocket;
  delete page.__quorvelSocketSend;
  const transport = createTransport(page.webkit.messageHandlers.quorvel, socketSend);

  function randomId(): number {
    const value = new Uint32ArrayCtor(1);
    getRandomValues(cryptoObject, value);
    return value[0] ?? 0;
  }

  const { transformCallback, runCallback, forget } = createCallbacks(randomId);
  const listeners = new MapCtor<string, EventListeners>();

  function request(
    operation: string,
    args: Record<string, unknown> | undefined,
    onSuccess: (value: unknown) => void,
    onFailure: (error: unknown) => void,
  ): void {
    let failure = 0;
    const success = transformCallback((value: unknown) => {
      forget(failure);
      onSuccess(value);
    }, true);
    failure = transformCallback((error: unknown) => {
      forget(success);
      onFailure(error);
    }, true);
    const text = stringify({ __proto__: null, operation, success, failure, key: pageKey, args: args ?? { __proto__: null } });
    transport.send(text, (answer) => {
      // A request the host does not accept is never answered.
      if (typeof answer !== "string") return;
      const reply = parse(answer) as Reply;
      runCallback(reply.ok ? success : failure, reply.value);
    });
  }

  function invoke(operation: string, args?: Record<string, unknown>): Promise<unknown> {
    return new PromiseCtor((resolve, reject) => request(operation, args, resolve, reject));
  }

  function dispatchEvent(event: string, eventLabel: string | null, payload: unknown): void {
    const registered = mapGet(listeners, event);
    if (registered === undefined) return;
    for (let i = registered.count - 1; i >= 0; i--) {
      const listener = mapGet(registered.byIndex, i);
      if (listener === undefined) continue;
      if (listener.windowLabel === null || eventLabel === null || listener.windowLabel === eventLabel) {
        const message: HostEventMessage = { event, windowLabel: eventLabel, payload, id: listener.id };
        runCallback(listener.handler, message);
      }
    }
  }

  function listen<T>(event: string, handler: (event: HostEventMessage<T>) => void, label?: string | null): Promise<number> {
    const listenerLabel = label ?? null;
    const handlerId = transformCallback(handler);
    return new PromiseCtor((resolve, reject) => {
      const args = { __proto__: null, event, windowLabel: listenerLabel, handler: handlerId };
      request(
        "listen",
        args,
        (id) => {
          let registered = mapGet(listeners, event);
          if (registered === undefined) {
            registered = { __proto__: null, count: 0, byIndex: new MapCtor() };
            mapSet(listeners, event, registered);
          }
          mapSet(registered.byIndex, registered.count, {
            __proto__: null,
            id: id as number,
            windowLabel: listenerLabel,
            handler: handlerId,
          });
          registered.count += 1;
          resolve(id as number);
        },
        reject,
      );
    });
  }

  page.alert = (message) => {
    request("showMessage", { __proto__: null, message: StringCtor(message) }, ignore, ignore);
  };
  page.confirm = () => invoke("dialog|confirm", { __proto__: null });

  const runtime: QuorvelRuntime = {
    get transport() {
      return transport.kind;
    },
    windowLabels,
    windowLabel,
    invoke,
    transformCallback,
    runCallback,
    dispatchEvent,
    listen,
  };
  defineProperty(page, "__QUORVEL__", {
    value: freeze(runtime),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}
