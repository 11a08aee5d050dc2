import { invoke, listenToHost } from "./bridge";

// Starts a one-shot sign-in listener on 127.0.0.1; what reaches it arrives as "oauth://url".
export function startLoopbackListener(): Promise<number> {
  return invoke("oauth|start", {});
}

export async function cancelLoopbackListener(port: number): Promise<void> {
  await invoke("oauth|cancel", { port });
}

export function onLoopbackUrl(handler: (url: string) => void): Promise<number> {
  return listenToHost<string>("oauth://url", (event) => handler(event.payload));
}

// The host keeps page listeners for the page's whole life, so one host listener serves every
// screen that subscribes here, and a screen that goes away really stops hearing redirects.
const loopbackHandlers = new Set<(url: string) => void>();
let hostListener: Promise<number> | undefined;

export function subscribeLoopbackUrl(handler: (url: string) => void): () => void {
  loopbackHandlers.add(handler);
  hostListener ??= onLoopbackUrl((url) => [...loopbackHandlers].forEach((each) => each(url))).catch((error: unknown) => {
    hostListener = undefined;
    console.error("cannot listen for sign-in redirects", error);
    return -1;
  });
  return () => {
    loopbackHandlers.delete(handler);
  };
}
