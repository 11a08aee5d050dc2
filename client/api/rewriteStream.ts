import type { GenerateResponse } from "./backendClient";

export const generateFailureText = "Failed to generate response";

export interface RewriteStreamHandlers {
  /** The next piece of the rewrite's text. */
  onPiece: (text: string) => void;
  /** The pieces so far are void: the backend is writing the rewrite again. */
  onRestart: () => void;
}

// One event of the backend's stream: "piece", "restart", "done" or "error", with its JSON data.
function dispatch(name: string, data: string, handlers: RewriteStreamHandlers): GenerateResponse | undefined {
  if (name === "piece") handlers.onPiece((JSON.parse(data) as { text: string }).text);
  else if (name === "restart") handlers.onRestart();
  else if (name === "done") return JSON.parse(data) as GenerateResponse;
  else if (name === "error") {
    const { error } = JSON.parse(data) as { error?: unknown };
    throw new Error(typeof error === "string" && error !== "" ? error : generateFailureText);
  }
  return undefined;
}

/**
 * Reads a rewrite answered as Server-Sent Events, passing its pieces on as they come, and gives
 * the whole answer of its final event. An error event fails with its message; a stream that ends
 * without either fails with the fixed text, and an abort of `signal` with an AbortError. Bytes
 * may be cut anywhere, also inside a character.
 */
export async function readRewriteStream(
  body: ReadableStream<Uint8Array>,
  handlers: RewriteStreamHandlers,
  signal?: AbortSignal,
): Promise<GenerateResponse> {
  const reader = body.getReader();
  // Not every fetch ends a body it is reading when its request is aborted; cancelling does.
  const cancel = () => void reader.cancel().catch(() => undefined);
  signal?.addEventListener("abort", cancel);
  const decoder = new TextDecoder();
  let buffered = "";
  let name = "message";
  let data: string[] = [];
  try {
    for (;;) {
      const { value, done } = await reader.read();
      signal?.throwIfAborted();
      buffered += done ? decoder.decode() : decoder.decode(value, { stream: true });
      let end: number;
      while ((end = buffered.indexOf("\n")) >= 0) {
        const line = buffered.slice(0, end).replace(/\r$/, "");
        buffered = buffered.slice(end + 1);
        if (line === "") {
          const answer = data.length > 0 ? dispatch(name, data.join("\n"), handlers) : undefined;
          if (answer) return answer;
          name = "message";
          data = [];
        } else if (!line.startsWith(":")) {
          const colon = line.indexOf(":");
          const field = colon < 0 ? line : line.slice(0, colon);
          const text = colon < 0 ? "" : line.slice(colon + 1).replace(/^ /, "");
          if (field === "event") name = text;
          else if (field === "data") data.push(text);
        }
      }
      if (done) throw new Error(generateFailureText);
    }
  } finally {
    signal?.removeEventListener("abort", cancel);
    // Done with: the connection is let go rather than read to its end.
    cancel();
  }
}
