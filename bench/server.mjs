// make bench-server: rewrites per second and latency of the local server at a fixed concurrency, with
// its data in SQLite, in PostgreSQL behind one server, and in PostgreSQL behind two servers taking
// turns. One table, printed and written into bench/README.md between its server-bench markers.
// Traffic goes to 127.0.0.1 only and stops after BENCH_SECONDS per run.
import { readFileSync, writeFileSync } from "node:fs";
import { cpus } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { generate, signIn, startPostgres, startServer } from "../e2e/support/stand-in.mjs";

const seconds = Number(process.env.BENCH_SECONDS ?? 20);
const concurrency = Number(process.env.BENCH_CONCURRENCY ?? 16);
const userCount = 16;
const warmUp = 2;
const readme = path.join(import.meta.dirname, "README.md");
const message =
  "hey team, I think we gotta move the launch to next week because the docs are not ready yet and " +
  "honestly the onboarding flow still has a couple of rough edges that people will notice right away.";

function percentile(sorted, fraction) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
}

// Every worker sends one rewrite after another for `seconds`, to the servers in turn; only answers
// that arrive after the warm-up count.
async function load(servers, sessions) {
  const latencies = [];
  let failures = 0;
  const start = performance.now();
  const countFrom = start + warmUp * 1000;
  const stopAt = countFrom + seconds * 1000;
  let next = 0;
  await Promise.all(
    Array.from({ length: concurrency }, async (_, worker) => {
      while (performance.now() < stopAt) {
        const server = servers[next++ % servers.length];
        const session = sessions[worker % sessions.length];
        const sent = performance.now();
        const answer = await generate(server, session, { message, style: "professional", fact_check: false });
        await answer.arrayBuffer();
        const now = performance.now();
        if (sent < countFrom || now > stopAt) continue;
        if (answer.status === 200) latencies.push(now - sent);
        else failures++;
      }
    }),
  );
  latencies.sort((a, b) => a - b);
  return { perSecond: latencies.length / seconds, p50: percentile(latencies, 0.5), p99: percentile(latencies, 0.99), failures };
}

async function run(name, servers) {
  // No plan limit in the way: every account gets a very large one.
  servers[0].execute("UPDATE plans SET message_limit = 100000000");
  const sessions = [];
  for (let i = 0; i < userCount; i++) sessions.push((await signIn(servers[i % servers.length], { email: `bench${i}@example.com` })).session);
  const result = await load(servers, sessions);
  console.log(`${name}: ${result.perSecond.toFixed(1)}/s, p50 ${result.p50.toFixed(1)} ms, p99 ${result.p99.toFixed(1)} ms, ${result.failures} failed`);
  for (const server of servers) await server.stop();
  await sleep(500);
  return { name, ...result };
}

const results = [];
results.push(await run("SQLite, one server", [await startServer()]));
const cluster = await startPostgres();
try {
  const one = { cluster, name: cluster.createDatabase() };
  results.push(await run("PostgreSQL, one server", [await startServer({ database: one })]));
  const two = { cluster, name: cluster.createDatabase() };
  const first = await startServer({ database: two });
  results.push(await run("PostgreSQL, two servers", [first, await startServer({ database: two })]));
} finally {
  cluster.stop();
}

const sqlite = results[0].perSecond;
const rows = results.map(
  (result) =>
    `| ${result.name} | ${result.perSecond.toFixed(1)} | ${(result.perSecond / sqlite).toFixed(2)}x | ${result.p50.toFixed(1)} | ${result.p99.toFixed(1)} | ${result.failures} |`,
);
const table = [
  `${new Date().toISOString().slice(0, 10)}, ${cpus().length} cores, ${concurrency} rewrites in flight, ${seconds} s per run after ${warmUp} s of warm-up, ${userCount} users, offline engine, \`build/app\` (RelWithDebInfo):`,
  "",
  "| store | rewrites/s | vs SQLite | p50 ms | p99 ms | failed |",
  "|---|---|---|---|---|---|",
  ...rows,
].join("\n");
console.log(`\n${table}`);

const text = readFileSync(readme, "utf8");
const start = "<!-- server-bench:start -->";
const end = "<!-- server-bench:end -->";
if (text.includes(start) && text.includes(end)) {
  writeFileSync(readme, `${text.slice(0, text.indexOf(start) + start.length)}\n${table}\n${text.slice(text.indexOf(end))}`);
  console.log(`\nwritten into ${readme}`);
}
