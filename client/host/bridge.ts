// The page side of the host bridge. The host injects window.__QUORVEL__ before any of our
// code runs; everything else in the client goes through the typed functions of client/host.
import type { OperationArgs, OperationName, OperationResult } from "./operations.generated";
import type { CallbackId, HostEventMessage, QuorvelRuntime } from "./runtime/runtime";

export type { CallbackId };
export type HostEvent<T> = HostEventMessage<T>;

declare global {
  interface Window {
    __QUORVEL__?: QuorvelRuntime;
  }
}

export class HostUnavailableError extends Error {
  constructor() {
    super("The host bridge is not available in this page");
  }
}

function bridge(): QuorvelRuntime {
  const host = window.__QUORVEL__;
  if (!host) throw new HostUnavailableError();
  return host;
}

// An operation without arguments may leave them out.
type ArgsOf<N extends OperationName> =
  OperationArgs<N> extends Record<string, never> ? [args?: OperationArgs<N>] : [args: OperationArgs<N>];

// Sends one request, typed by host/bridge/operations.json; resolves with the host's result,
// rejects with its failure text.
export function invoke<N extends OperationName>(operation: N, ...[args]: ArgsOf<N>): Promise<OperationResult<N>> {
  try {
    return bridge().invoke(operation, args ?? {}) as Promise<OperationResult<N>>;
  } catch (error) {
    return Promise.reject(error instanceof Error ? error : new Error(String(error)));
  }
}

// Registers a page function the host may call any number of times.
export function transformCallback<T>(callback: (value: T) => void): CallbackId {
  return bridge().transformCallback(callback);
}

// The window this page runs in; "main", the only window, when the host names none.
export function currentWindowLabel(): string {
  return window.__QUORVEL__?.windowLabel || "main";
}

export function listenToHost<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<number> {
  return bridge().listen(event, handler, null);
}
