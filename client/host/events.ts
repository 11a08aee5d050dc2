import { listenToHost, type HostEvent } from "./bridge";

// Listeners live as long as the page; the host never removes them.
export function listen<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<number> {
  return listenToHost(event, handler);
}
