// make bench-server: rewrites per second and latency of the local server at a fixed concurrency, with
// its data in SQLite, in PostgreSQL behind one server, and in PostgreSQL behind two servers taking
// turns. One table, printed and written into bench/README.md between its server-bench markers.
// Traffic goes to 127.0.0.1 only and stops after BENCH_SECONDS per run.
import { readFileSync, writeFileSync } from "node:fs";
import { cpus } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { generate, signIn, startPostgres, startServer } from "../e2e/support/stand-in.mjs";

const seconds = Number(process.env.BENCH_SECONDS ?? 10);
const rounds = Number(process.env.BENCH_ROUNDS ?? 3);
const concurrency = Number(process.env.BENCH_CONCURRENCY ?? 8);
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

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Every worker sends one rewrite after another for `seconds`, to the servers in turn; only answers
// that arrive after the warm-up count.
async function load(servers, sessions) {
  const latencies = [];
  let failures = 0;
  const countFrom = performance.now() + warmUp * 1000;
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
  return { count: latencies.length, latencies, failures };
}

async function prepare(name, servers) {
  // No plan limit in the way: every account gets a very large one.
  servers[0].execute("UPDATE plans SET message_limit = 100000000");
  const sessions = [];
  for (let i = 0; i < userCount; i++) sessions.push((await signIn(servers[i % servers.length], { email: `bench${i}@example.com` })).session);
  return { name, servers, sessions, perSecond: [], latencies: [], failures: 0 };
}

// All contenders run side by side and take turns, round after round, so that whatever else the
// machine does falls on all of them alike; the table shows each one's median round.
const cluster = await startPostgres();
const contenders = [];
try {
  contenders.push(await prepare("SQLite, one server", [await startServer()]));
  const one = { cluster, name: cluster.createDatabase() };
  contenders.push(await prepare("PostgreSQL, one server", [await startServer({ database: one })]));
  const two = { cluster, name: cluster.createDatabase() };
  const first = await startServer({ database: two });
  // One install's data folder for both, so that either takes the tokens the other signs.
  contenders.push(await prepare("PostgreSQL, two servers", [first, await startServer({ database: two, data: first.data })]));
  for (let round = 1; round <= rounds; round++) {
    for (const contender of contenders) {
      const result = await load(contender.servers, contender.sessions);
      contender.perSecond.push(result.count / seconds);
      contender.latencies.push(...result.latencies);
      contender.failures += result.failures;
      console.log(`round ${round}, ${contender.name}: ${(result.count / seconds).toFixed(1)} rewrites/s`);
      await sleep(500);
    }
  }
} finally {
  for (const contender of contenders) for (const server of contender.servers) await server.stop();
  cluster.stop();
}

const results = contenders.map((contender) => {
  const sorted = contender.latencies.sort((a, b) => a - b);
  return { name: contender.name, perSecond: median(contender.perSecond), p50: percentile(sorted, 0.5), p99: percentile(sorted, 0.99), failures: contender.failures };
});
const sqlite = results[0].perSecond;
const rows = results.map(
  (result) =>
    `| ${result.name} | ${result.perSecond.toFixed(1)} | ${(result.perSecond / sqlite).toFixed(2)}x | ${result.p50.toFixed(1)} | ${result.p99.toFixed(1)} | ${result.failures} |`,
);
const table = [
  `${new Date().toISOString().slice(0, 10)}, ${cpus().length} cores, ${concurrency} rewrites in flight, ${rounds} rounds of ${seconds} s each after ${warmUp} s of warm-up, ${userCount} users, offline engine, \`build/app\` (RelWithDebInfo); rewrites/s is the median round, p50 and p99 over all rounds:`,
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
