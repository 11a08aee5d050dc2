import { invoke, listenToHost } from "./bridge";

// Starts a one-shot sign-in listener on 127.0.0.1; what reaches it arrives as "oauth://url".
export function startLoopbackListener(): Promise<number> {
  return invoke("oauth|start", {});
}

export function cancelLoopbackListener(port: number): Promise<void> {
  return invoke("oauth|cancel", { port });
}

export function onLoopbackUrl(handler: (url: string) => void): Promise<number> {
  return listenToHost<string>("oauth://url", (event) => handler(event.payload));
}
