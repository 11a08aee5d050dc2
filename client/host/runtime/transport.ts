import { type Bare, defineProperty, promiseThen, uncurry } from "./intrinsics";

// Which way requests travel: the page socket of the host's web extension, or WebKit's messages.
export type TransportKind = "socket" | "messages";

// WebKit's message channel to the host (window.webkit.messageHandlers.quorvel).
export interface WebKitMessageHandler {
  postMessage(text: string): Promise<unknown>;
}

// The web extension's `__quorvelSocketSend(text, resolve)`: calls `resolve` with the answer's text
// (an error answer when the request is too large or the connection ends first); returns false, and
// never calls `resolve`, once the connection has ended.
export type SocketSend = (text: string, resolve: (answer: string) => void) => boolean;

export interface Transport extends Bare {
  readonly kind: TransportKind;
  // `onAnswer` gets the answer's text, or something else when the host does not answer.
  send(text: string, onAnswer: (answer: unknown) => void): void;
}

const ignore = () => {};
// An own constructor: `then` then makes its promise without asking the page's prototype.
const noConstructor: Bare & PropertyDescriptor = { __proto__: null, value: undefined };

// The socket while it takes requests; from the first one it refuses, that request and every later
// one go by the messages.
export function createTransport(channel: WebKitMessageHandler, socketSend: SocketSend | null): Transport {
  const postMessage = uncurry(channel.postMessage);
  let socket = socketSend;
  return {
    __proto__: null,
    get kind(): TransportKind {
      return socket !== null ? "socket" : "messages";
    },
    send(text, onAnswer) {
      if (socket !== null) {
        if (socket(text, onAnswer) !== false) return;
        socket = null;
      }
      const answered = postMessage(channel, text);
      defineProperty(answered, "constructor", noConstructor);
      promiseThen(answered, onAnswer, ignore);
    },
  };
}
