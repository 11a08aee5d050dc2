// The stand-in model of make bench-stream, on a worker thread of its own so that the bench's waiting
// and polling never delays a token: an OpenAI-compatible chat endpoint that streams every answer,
// waiting `firstTokenMs` before the first token and then sending `tokensPerSecond` tokens a second
// (one token: a word, the first with the JSON before it, or the JSON after). For each request it posts to its parent the epoch times
// (ms, fractional) of the request's arrival, the first token, the last token and the stream's end.
import http from "node:http";
import { parentPort, workerData } from "node:worker_threads";

const { firstTokenMs, tokensPerSecond } = workerData;
const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The answer's JSON text, cut into tokens: generatedText first, a word a token.
function tokensOf(generatedText) {
  const words = generatedText.split(/(?<= )/);
  const rest = JSON.stringify({ words: [], userStyle: "Brief.", factCheck: "" }).slice(1);
  const [first, ...others] = words.map((word) => JSON.stringify(word).slice(1, -1));
  // The first token carries the first word, as a model's would: its first piece can be shown at once.
  return [`{"generatedText": "${first}`, ...others, '", ', rest];
}

const chunk = (delta, extra = {}) => `data: ${JSON.stringify({ id: "b", object: "chat.completion.chunk", choices: [{ index: 0, delta, finish_reason: null }], ...extra })}\n\n`;

const server = http.createServer(async (request, response) => {
  const arrived = now();
  let body = "";
  for await (const part of request) body += part;
  const turn = JSON.parse(JSON.parse(body).messages[1].content);
  const id = /#(\d+)/.exec(turn.message)?.[1] ?? "?";
  const generatedText = `Rewrite ${id}: ${turn.message.replace(/#\d+ /, "")}`;
  const tokens = tokensOf(generatedText);
  let closed = false;
  response.on("close", () => (closed = true));
  response.writeHead(200, { "Content-Type": "text/event-stream" });
  response.write(chunk({ role: "assistant", content: "" }));
  await sleep(firstTokenMs);
  const times = { id, arrived, generatedText, tokens: tokens.length };
  const gap = 1000 / tokensPerSecond;
  const start = now();
  for (let i = 0; i < tokens.length && !closed; i++) {
    // On a schedule from the first token, so timer lateness does not add up.
    const due = start + i * gap - now();
    if (due > 0) await sleep(due);
    response.write(chunk({ content: tokens[i] }));
    if (i === 0) times.firstToken = now();
    if (i === tokens.length - 1) times.lastToken = now();
  }
  response.write(`data: ${JSON.stringify({ id: "b", choices: [], usage: { prompt_tokens: 1, completion_tokens: tokens.length, total_tokens: tokens.length + 1 } })}\n\n`);
  response.end("data: [DONE]\n\n");
  times.ended = now();
  parentPort.postMessage(times);
});
server.listen(0, "127.0.0.1", () => parentPort.postMessage({ port: server.address().port }));
