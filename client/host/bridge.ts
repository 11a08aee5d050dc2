// The page side of the host bridge. The host injects window.__QUORVEL__ before any of our
// code runs; everything else in the client goes through the typed functions of client/host.
import type { CallbackId, OperationArgs, OperationName, OperationResult } from "./operations.generated";

export type { CallbackId } from "./operations.generated";

export interface HostEvent<T> {
  event: string;
  windowLabel: string | null;
  payload: T;
  id: number;
}

interface HostBridge {
  readonly windowLabels: readonly string[];
  readonly windowLabel: string;
  invoke(operation: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(callback: (value: never) => void, once?: boolean): CallbackId;
  listen(event: string, handler: (event: HostEvent<never>) => void, windowLabel?: string | null): Promise<number>;
}

declare global {
  interface Window {
    __QUORVEL__?: HostBridge;
  }
}

export class HostUnavailableError extends Error {
  constructor() {
    super("The host bridge is not available in this page");
  }
}

function bridge(): HostBridge {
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
  return bridge().transformCallback(callback as (value: never) => void);
}

// The window this page runs in; "main", the only window, when the host names none.
export function currentWindowLabel(): string {
  return window.__QUORVEL__?.windowLabel || "main";
}

export function listenToHost<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<number> {
  return bridge().listen(event, handler as (event: HostEvent<never>) => void, null);
}
