// Rewrites answered as Server-Sent Events, from the offline engine and from a model that streams.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { answerChunks, apiHeaders, generate, generateEvents, signIn, startServer, streamingModel } from "../support/stand-in.mjs";

const answer = {
  generatedText: "Grüße! Could we meet tomorrow? 😀\nThanks, \"Ada\"",
  words: [{ previousWord: "gotta", improvement: "Plainer." }],
  userStyle: "Short and direct.",
  factCheck: "",
};
const analysis = { generatedText: answer.generatedText, words: answer.words, userStyle: answer.userStyle };
const request = { message: "Grüße, we gotta meet tomorrow", style: "professional", fact_check: false };

let script;
let model;
let server;

before(async () => {
  model = await streamingModel((seen) => script(seen));
  server = await startServer({ args: ["--llm-url", `${model.url}/v1`, "--llm-model", "stream-model"] });
});

after(async () => {
  await server?.stop();
  await model?.stop();
});

async function used(session) {
  return (await (await fetch(`${server.url}/api/account/usage`, { headers: apiHeaders(session) })).json()).used_messages;
}

async function history(client) {
  return (await client.from("messages").select("generated_text, tokens_used").order("created_at")).data;
}

// Bytes of one SSE chunk cut inside a character: "ü" is two bytes, "😀" four.
function splitInsideCharacters(chunks) {
  return chunks.flatMap((chunk) => {
    if (typeof chunk !== "string") return [chunk];
    const bytes = Buffer.from(chunk);
    const at = bytes.indexOf(Buffer.from("ü")) + 1 || bytes.indexOf(Buffer.from("😀")) + 2;
    return at > 0 ? [bytes.subarray(0, at), 5, bytes.subarray(at)] : [chunk];
  });
}

const error = (text) => ({ error: new RegExp(text) });
const shapes = [
  ["a role chunk, the usage last and [DONE]", () => answerChunks(answer, { usage: 77 }), { tokens: 77 }],
  ["no role chunk and no usage: the tokens are estimated", () => answerChunks(answer, { role: false }), { tokens: "estimated" }],
  [
    "empty content, comment lines and other fields between the chunks",
    () => answerChunks(answer, { usage: 5 }).flatMap((chunk) => [chunk, ": still here\n\n", 'data: {"choices":[{"index":0,"delta":{"content":""}}]}\n\n', "event: message\nid: 7\n"]),
    { tokens: 5 },
  ],
  ["characters cut across chunks", () => splitInsideCharacters(answerChunks(answer, { size: 2, usage: 9 })), { tokens: 9 }],
  ["CRLF line ends", () => answerChunks(answer, { usage: 3 }).map((chunk) => (typeof chunk === "string" ? chunk.replaceAll("\n", "\r\n") : chunk)), { tokens: 3 }],
  [
    "an error line inside the 200 stream",
    () => [...answerChunks(answer).slice(0, 6), 'error: {"message":"The engine is overloaded","type":"server_error"}\n\n'],
    error("The rewrite failed: The model service answered with an error: The engine is overloaded"),
  ],
  [
    "an error in a data line",
    () => [...answerChunks(answer).slice(0, 4), 'data: {"error":{"message":"Context length exceeded"}}\n\n'],
    error("answered with an error: Context length exceeded"),
  ],
  ["a stream that stops without [DONE]", () => answerChunks(answer).slice(0, 8), error("The model's answer broke off before its end")],
  ["a whole stream without [DONE]", () => answerChunks(answer, { done: false }), error("broke off before its end")],
];

for (const [name, chunks, expected] of shapes) {
  test(`stream shape: ${name}`, async () => {
    const { client, session } = await signIn(server, { email: `shape-${shapes.findIndex((shape) => shape[0] === name)}@example.com` });
    script = () => ({ chunks: chunks() });

    const streamed = await generateEvents(server, session, request);
    assert.equal(streamed.response.status, 200);
    assert.equal(streamed.response.headers.get("content-type"), "text/event-stream");
    assert.equal(streamed.response.headers.get("x-accel-buffering"), "no");
    const asked = model.requests.at(-1).body;
    assert.equal(asked.stream, true);
    assert.deepEqual(asked.stream_options, { include_usage: true });
    const last = streamed.events.at(-1);
    const pieces = streamed.events.filter((event) => event.event === "piece").map((event) => event.data.text);
    assert.deepEqual(streamed.events.slice(0, -1).map((event) => event.event), pieces.map(() => "piece"));

    const whole = await generate(server, session, request);
    if (expected.error) {
      assert.equal(last.event, "error");
      assert.match(last.data.error, expected.error);
      assert.equal(whole.status, 502);
      assert.match((await whole.json()).error, expected.error);
      assert.equal(await used(session), 0);
      assert.deepEqual(await history(client), []);
      return;
    }
    assert.equal(last.event, "done");
    assert.deepEqual(last.data, { analysis });
    assert.ok(pieces.length > 3, `${pieces.length} pieces`);
    assert.equal(pieces.join(""), answer.generatedText);
    assert.equal(whole.status, 200);
    assert.deepEqual(await whole.json(), { analysis });
    assert.equal(await used(session), 2);
    const rows = await history(client);
    assert.deepEqual(rows.map((row) => row.generated_text), [answer.generatedText, answer.generatedText]);
    for (const row of rows) {
      if (expected.tokens === "estimated") assert.ok(row.tokens_used > 20, `${row.tokens_used} tokens`);
      else assert.equal(row.tokens_used, expected.tokens);
    }
  });
}

test("a service that does not stream still answers both ways", async () => {
  const { session } = await signIn(server, { email: "unstreamed@example.com" });
  const reply = { choices: [{ message: { role: "assistant", content: JSON.stringify(answer) }, finish_reason: "stop" }], usage: { total_tokens: 4 } };
  script = () => ({ headers: { "Content-Type": "application/json" }, chunks: [JSON.stringify(reply)] });
  const streamed = await generateEvents(server, session, request);
  assert.deepEqual(streamed.events.map((event) => event.event), ["piece", "done"]);
  assert.equal(streamed.events[0].data.text, answer.generatedText);
  assert.deepEqual(streamed.events[1].data, { analysis });
  assert.deepEqual(await (await generate(server, session, request)).json(), { analysis });
});

test("a rewrite whose reader leaves closes the model's request within a second, and nothing is counted or stored", async () => {
  const { client, session } = await signIn(server, { email: "stopper@example.com" });
  // The first pieces at once, then a slow model: a chunk every two seconds.
  script = () => ({ chunks: answerChunks(answer, { size: 4 }).flatMap((chunk, index) => (index < 6 ? [chunk] : [2000, chunk])) });
  const leaving = new AbortController();
  let pieces = 0;
  let leftAt;
  await assert.rejects(
    generateEvents(server, session, request, {
      signal: leaving.signal,
      onEvent: (event) => {
        if (event.event === "piece" && ++pieces === 2) {
          leftAt = Date.now();
          leaving.abort();
        }
      },
    }),
    { name: "AbortError" },
  );
  const seen = model.requests.at(-1);
  for (let waited = 0; !seen.closedAt && waited < 3000; waited += 20) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.ok(seen.closedAt, "the model's request is still open");
  assert.equal(seen.finished, false);
  assert.ok(seen.closedAt - leftAt < 1000, `closed ${seen.closedAt - leftAt} ms after the reader left`);
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(await used(session), 0);
  assert.deepEqual(await history(client), []);
});

test("the offline engine answers through the same stream", async () => {
  const offline = await startServer();
  try {
    const { session } = await signIn(offline, { email: "offline@example.com" });
    const body = { message: "hey, I think we gotta fix this ASAP, it is very bad.", style: "professional", fact_check: true };
    const streamed = await generateEvents(offline, session, body);
    const pieces = streamed.events.filter((event) => event.event === "piece").map((event) => event.data.text);
    const done = streamed.events.at(-1);
    assert.equal(done.event, "done");
    assert.ok(pieces.length > 3);
    assert.equal(pieces.join(""), done.data.analysis.generatedText);
    assert.deepEqual(done.data, await (await generate(offline, session, body)).json());

    // Refusals before the rewrite starts are the ordinary JSON ones, with their status.
    const blank = await generateEvents(offline, session, { ...body, message: "  " });
    assert.equal(blank.response.status, 400);
  } finally {
    await offline.stop();
  }
});

// Last two: the server remembers the looser format, and a service that does not stream, for the rest of its life.
test("an answer that has to be asked for again voids the pieces sent: a restart event, then the new pieces", async () => {
  const { session } = await signIn(server, { email: "restart@example.com" });
  script = (seen) =>
    seen.body.response_format?.type === "json_schema"
      ? { chunks: answerChunks(`{"generatedText": "Broken answ`) }
      : { chunks: answerChunks(answer) };
  const { events } = await generateEvents(server, session, request);
  const names = events.map((event) => event.event);
  const restart = names.indexOf("restart");
  assert.ok(restart > 0, names.join());
  assert.equal(events.slice(0, restart).map((event) => event.data.text).join(""), "Broken answ");
  assert.equal(events.slice(restart + 1, -1).map((event) => event.data.text).join(""), answer.generatedText);
  assert.deepEqual(events.at(-1), { event: "done", data: { analysis } });
});

test("a service that refuses to stream is asked again without, and its answer still comes as events", async () => {
  const { session } = await signIn(server, { email: "nostream@example.com" });
  const reply = { choices: [{ message: { role: "assistant", content: JSON.stringify(answer) }, finish_reason: "stop" }] };
  script = (seen) =>
    seen.body.stream
      ? { status: 400, headers: { "Content-Type": "application/json" }, chunks: ['{"error":{"message":"Unrecognized request argument supplied: stream_options"}}'] }
      : { headers: { "Content-Type": "application/json" }, chunks: [JSON.stringify(reply)] };
  const asked = model.requests.length;
  const { events } = await generateEvents(server, session, request);
  assert.deepEqual(events, [{ event: "piece", data: { text: answer.generatedText } }, { event: "done", data: { analysis } }]);
  assert.deepEqual(model.requests.slice(asked).map((seen) => seen.body.stream ?? false), [true, false]);
  // Remembered: the next rewrite does not try again.
  assert.deepEqual(await (await generate(server, session, request)).json(), { analysis });
  assert.equal(model.requests.at(-1).body.stream, undefined);
  assert.equal(model.requests.length, asked + 3);
});
