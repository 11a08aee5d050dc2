// make bench-stream: what the app adds to the wait for a streamed rewrite. A stand-in model of the
// bench's own (stream-model.mjs) waits BENCH_FIRST_TOKEN_MS (300) before its first token and then
// sends BENCH_TOKENS_PER_SECOND (40); the local server (QUORVEL_SERVER_BINARY) asks it, and the app
// (QUORVEL_BINARY, the automation build) shows the rewrite in its real window under Xvfb. Over
// BENCH_ROUNDS (20) rewrites each, median and 99th percentile of:
// - the server alone, over HTTP: its first piece after the model's first token, its final event
//   after the model's last token, and its time per request beyond the model's;
// - 20 streams at once on one server: the same two figures, the longest silence between two pieces,
//   and whether every stream's pieces came whole and in order;
// - the window: the first piece on the card after the model's first token, the whole rewrite on the
//   card and on the X clipboard after its last token.
// Times are epoch milliseconds of each process's own clock (the page's has whole milliseconds); the
// clipboard is read with xclip, whose start takes a few milliseconds of its own. Nothing asserts a
// time: the table is printed, and written into bench/README.md between its stream-bench markers.
import { execFile } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import path from "node:path";
import { Worker } from "node:worker_threads";
import { startDesktop } from "../e2e/support/desktop.mjs";
import { clickButton, startSignedIn } from "../e2e/support/journey.mjs";
import { apiHeaders, appServerPort, signIn, startServer } from "../e2e/support/stand-in.mjs";

const rounds = Number(process.env.BENCH_ROUNDS ?? 20);
const firstTokenMs = Number(process.env.BENCH_FIRST_TOKEN_MS ?? 300);
const tokensPerSecond = Number(process.env.BENCH_TOKENS_PER_SECOND ?? 40);
const concurrent = 20;
const readme = path.join(import.meta.dirname, "README.md");
const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const log = (line) => process.stderr.write(`bench-stream: ${line}\n`);

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (share) => sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)];
  return { median: at(0.5), p99: at(0.99) };
}

// The model's times per rewrite id, as its worker reports them.
const model = new Worker(new URL("./stream-model.mjs", import.meta.url), { workerData: { firstTokenMs, tokensPerSecond } });
const modelTimes = new Map();
const waiting = new Map();
const modelPort = await new Promise((resolve) =>
  model.on("message", (message) => {
    if (message.port) return resolve(message.port);
    modelTimes.set(message.id, message);
    waiting.get(message.id)?.(message);
  }),
);
const timesOf = (id) => modelTimes.get(id) ?? new Promise((resolve) => waiting.set(id, resolve));

let nextId = 0;
const messageFor = (id) => `#${id} hey team, we gotta move the launch to next week because the docs are not ready yet.`;

// One streamed rewrite over HTTP, with the arrival time of each piece and of the final event.
async function streamed(server, session, id) {
  const sent = now();
  const response = await fetch(`${server.url}/api/generate`, {
    method: "POST",
    headers: apiHeaders(session, { "Content-Type": "application/json", Accept: "text/event-stream" }),
    body: JSON.stringify({ message: messageFor(id), style: "professional", fact_check: false }),
  });
  const pieces = [];
  let done;
  const decoder = new TextDecoder();
  let buffered = "";
  for await (const bytes of response.body) {
    const at = now();
    buffered += decoder.decode(bytes, { stream: true });
    for (let end = buffered.indexOf("\n\n"); end >= 0; end = buffered.indexOf("\n\n")) {
      const block = buffered.slice(0, end);
      buffered = buffered.slice(end + 2);
      const name = /^event: (.*)$/m.exec(block)?.[1];
      const data = /^data: (.*)$/m.exec(block)?.[1];
      if (name === "piece") pieces.push({ at, text: JSON.parse(data).text });
      else if (name === "done") done = { at, answer: JSON.parse(data) };
      else if (name === "error") throw new Error(`rewrite ${id} failed: ${data}`);
    }
  }
  if (!done) throw new Error(`rewrite ${id} ended without its final event`);
  return { sent, pieces, done };
}

async function serverFigures(server, session, count) {
  const runs = await Promise.all(
    Array.from({ length: count }, async () => {
      const id = String(nextId++);
      const run = await streamed(server, session, id);
      const times = await timesOf(id);
      const gaps = run.pieces.slice(1).map((piece, i) => piece.at - run.pieces[i].at);
      return {
        first: run.pieces[0].at - times.firstToken,
        last: run.done.at - times.lastToken,
        beyond: run.done.at - run.sent - (times.ended - times.arrived),
        longestGap: Math.max(0, ...gaps),
        whole: run.pieces.map((piece) => piece.text).join("") === times.generatedText && run.done.answer.analysis.generatedText === times.generatedText,
      };
    }),
  );
  return runs;
}

async function clipboardHolds(desktop, text) {
  for (;;) {
    const read = await new Promise((resolve) =>
      execFile("xclip", ["-o", "-selection", "clipboard"], { env: { ...process.env, DISPLAY: desktop.display } }, (error, stdout) => resolve(error ? "" : stdout)),
    );
    if (read === text) return now();
    await sleep(1);
  }
}

async function windowFigures(server) {
  const desktop = await startDesktop();
  try {
    const { page } = await startSignedIn(desktop, server, { email: "bench.window@example.com", full_name: "Bench" });
    // Notes when the card first shows a rewrite being written and when it shows all of the wanted one
    // with "Copied" (before the first piece it shows the last round's).
    await page.execute(`
      window.__bench = { want: "", first: 0, whole: 0 };
      const look = () => {
        const bench = window.__bench;
        const text = document.querySelector('[data-testid="response-text"]')?.textContent ?? "";
        if (!bench.want) return;
        if (!bench.first && text !== "" && document.querySelector('[data-testid="writing"]')) bench.first = performance.timeOrigin + performance.now();
        if (!bench.whole && text === bench.want && [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Copied"))
          bench.whole = performance.timeOrigin + performance.now();
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    const figures = [];
    for (let round = 0; round < rounds; round++) {
      const id = String(nextId++);
      const want = `Rewrite ${id}: ${messageFor(id).replace(/#\d+ /, "")}`;
      await page.execute(
        `window.__bench = { want: arguments[1], first: 0, whole: 0 };
         const field = document.querySelector("textarea");
         Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(field, arguments[0]);
         field.dispatchEvent(new Event("input", { bubbles: true }));`,
        [messageFor(id), want],
      );
      await clickButton(page, "Generate");
      const times = await timesOf(id);
      const onClipboard = await clipboardHolds(desktop, want);
      let seen;
      for (let waited = 0; waited < 5000; waited += 20) {
        seen = await page.execute(`return window.__bench;`);
        if (seen.whole) break;
        await sleep(20);
      }
      if (!seen.first || !seen.whole) throw new Error(`round ${round}: the card did not show the rewrite`);
      figures.push({ first: seen.first - times.firstToken, last: seen.whole - times.lastToken, clipboard: onClipboard - times.lastToken });
      await sleep(200);
    }
    await page.delete();
    return figures;
  } finally {
    await desktop.stop();
  }
}

const server = await startServer({ port: appServerPort, args: ["--llm-url", `http://127.0.0.1:${modelPort}/v1`, "--llm-model", "bench-model"] });
try {
  server.execute("UPDATE plans SET message_limit = 100000000");
  const { session } = await signIn(server, { email: "bench.stream@example.com" });
  log(`model: first token after ${firstTokenMs} ms, then ${tokensPerSecond} tokens a second; ${rounds} rounds`);
  await serverFigures(server, session, 2); // warm-up: connections, statements, the engine's format table
  const alone = [];
  for (let round = 0; round < rounds; round++) alone.push(...(await serverFigures(server, session, 1)));
  log("server alone done");
  const together = [];
  for (let round = 0; round < Math.max(1, Math.round(rounds / 5)); round++) together.push(...(await serverFigures(server, session, concurrent)));
  log("20 at once done");
  const window = await windowFigures(server);
  log("window done");

  const ms = (value) => `${value.toFixed(1)} ms`;
  const row = (what, values) => {
    const { median, p99 } = summary(values);
    return `| ${what} | ${ms(median)} | ${ms(p99)} |`;
  };
  const tokenGap = 1000 / tokensPerSecond;
  const table = [
    `${new Date().toISOString().slice(0, 10)}, ${cpus().length} cores (load average ${loadavg()[0].toFixed(1)}), \`build/bench-app\` (RelWithDebInfo). ` +
      `Model: first token after ${firstTokenMs} ms, then ${tokensPerSecond} tokens a second; ${rounds} rewrites each, ${together.length} in streams of ${concurrent} at once.`,
    "",
    "| What | Median | p99 |",
    "|---|---|---|",
    row("server: first piece after the model's first token", alone.map((run) => run.first)),
    row("server: final event after the model's last token", alone.map((run) => run.last)),
    row("server: time per request beyond the model's", alone.map((run) => run.beyond)),
    row(`${concurrent} at once: first piece after the first token`, together.map((run) => run.first)),
    row(`${concurrent} at once: final event after the last token`, together.map((run) => run.last)),
    row(`${concurrent} at once: longest silence between pieces (tokens every ${tokenGap.toFixed(0)} ms)`, together.map((run) => run.longestGap)),
    row("window: first piece on the card after the first token", window.map((run) => run.first)),
    row("window: whole rewrite on the card after the last token", window.map((run) => run.last)),
    row("window: whole rewrite on the clipboard after the last token", window.map((run) => run.clipboard)),
    "",
    `${concurrent} at once: ${together.filter((run) => run.whole).length} of ${together.length} streams came whole and in order.`,
  ].join("\n");
  console.log(table);
  const text = readFileSync(readme, "utf8");
  const begin = "<!-- stream-bench -->";
  const end = "<!-- /stream-bench -->";
  if (text.includes(begin)) writeFileSync(readme, text.slice(0, text.indexOf(begin) + begin.length) + "\n" + table + "\n" + text.slice(text.indexOf(end)));
} finally {
  await server.stop();
  await model.terminate();
}
