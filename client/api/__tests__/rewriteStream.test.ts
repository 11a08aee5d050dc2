import { http, HttpResponse } from "msw";
import { setupServer } from "msw/node";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { generateStream, type GenerateResponse } from "../backendClient";
import { buildSettings } from "../buildSettings";
import { readRewriteStream } from "../rewriteStream";
import { signedIn, storeSession } from "./session";

const answer: GenerateResponse = {
  analysis: { generatedText: "Grüße, team 😀", words: [{ previousWord: "hey", improvement: "Warmer" }], userStyle: "Brief" },
};
const event = (name: string, data: unknown) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;
const wholeStream = [event("piece", { text: "Grüße, " }), event("piece", { text: "team 😀" }), event("done", answer)].join("");

// The text's bytes in chunks cut at the given byte offsets.
function bytesCutAt(text: string, cuts: number[]): ReadableStream<Uint8Array> {
  const bytes = new TextEncoder().encode(text);
  const ends = [...cuts, bytes.length];
  return new ReadableStream({
    start(controller) {
      ends.forEach((end, index) => controller.enqueue(bytes.slice(index === 0 ? 0 : ends[index - 1], end)));
      controller.close();
    },
  });
}

async function read(stream: ReadableStream<Uint8Array>) {
  const seen: string[] = [];
  const outcome = await readRewriteStream(stream, {
    onPiece: (text) => seen.push(text),
    onRestart: () => seen.push("<restart>"),
  }).then(
    (response) => ({ response }),
    (error: unknown) => ({ error: (error as Error).message }),
  );
  return { seen, ...outcome };
}

describe("the rewrite stream", () => {
  const umlaut = new TextEncoder().encode(wholeStream).indexOf(0xc3);
  const emoji = new TextEncoder().encode(wholeStream).indexOf(0xf0);
  it.each([
    ["in one chunk", wholeStream, []],
    ["cut inside characters", wholeStream, [umlaut + 1, emoji + 1, emoji + 3]],
    ["cut after every byte", wholeStream, Array.from({ length: new TextEncoder().encode(wholeStream).length - 1 }, (_, i) => i + 1)],
    ["with CRLF line ends, comments and other fields", `: keep-alive\r\n\r\nid: 1\r\n${wholeStream.replaceAll("\n", "\r\n")}`, []],
  ])("gives the pieces and the final answer: %s", async (_, text, cuts) => {
    expect(await read(bytesCutAt(text, cuts))).toEqual({ seen: ["Grüße, ", "team 😀"], response: answer });
  });

  it.each([
    ["an error event fails with its message", event("piece", { text: "Half" }) + event("error", { error: "The rewrite failed: broke off" }), ["Half"], "The rewrite failed: broke off"],
    ["an error event without a message fails with the fixed text", event("error", {}), [], "Failed to generate response"],
    ["a stream that ends before its final event fails", event("piece", { text: "Half" }), ["Half"], "Failed to generate response"],
    ["a final event cut short fails", event("piece", { text: "Half" }) + "event: done\ndata: {\"analysis\"", ["Half"], "Failed to generate response"],
  ])("%s", async (_, text, pieces, message) => {
    expect(await read(bytesCutAt(text, []))).toEqual({ seen: pieces, error: message });
  });

  it("passes a restart on, and pieces after it start the text again", async () => {
    const text = event("piece", { text: "Old" }) + event("restart", {}) + event("piece", { text: "New" }) + event("done", answer);
    expect((await read(bytesCutAt(text, []))).seen).toEqual(["Old", "<restart>", "New"]);
  });
});

describe("generateStream", () => {
  const server = setupServer();
  beforeAll(() => server.listen({ onUnhandledRequest: "error" }));
  afterEach(() => server.resetHandlers());
  afterAll(() => server.close());

  it("asks for events, and an abort ends the reading with an AbortError", async () => {
    storeSession(signedIn);
    let accept: string | null = null;
    server.use(
      http.post(`${buildSettings.apiBaseUrl}/generate`, ({ request }) => {
        accept = request.headers.get("Accept");
        // The first piece, then nothing more: a model that is slow to write.
        const body = new ReadableStream<Uint8Array>({
          start: (controller) => controller.enqueue(new TextEncoder().encode(event("piece", { text: "First" }))),
        });
        return new HttpResponse(body, { headers: { "Content-Type": "text/event-stream" } });
      }),
    );
    const stopping = new AbortController();
    const pieces: string[] = [];
    const reading = generateStream(
      { message: "hey", style: "casual", fact_check: false },
      { signal: stopping.signal, onPiece: (text) => (pieces.push(text), stopping.abort()), onRestart: () => undefined },
    );
    await expect(reading).rejects.toMatchObject({ name: "AbortError" });
    expect(pieces).toEqual(["First"]);
    expect(accept).toBe("text/event-stream");
  });

  it("takes a plain JSON answer from a backend that does not stream", async () => {
    storeSession(signedIn);
    server.use(http.post(`${buildSettings.apiBaseUrl}/generate`, () => HttpResponse.json(answer)));
    const pieces: string[] = [];
    const response = await generateStream(
      { message: "hey", style: "casual", fact_check: false },
      { signal: new AbortController().signal, onPiece: (text) => pieces.push(text), onRestart: () => undefined },
    );
    expect(response).toEqual(answer);
    expect(pieces).toEqual([]);
  });
});
