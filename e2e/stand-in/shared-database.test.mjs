// Two servers on one PostgreSQL database, as a shared deployment runs them behind a proxy: sign-in,
// sessions and the plan's limit hold across them, under load, when one of them dies and when the
// database goes away and comes back. Traffic goes to 127.0.0.1 only, bounded in count.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { apiHeaders, authClient, chooseAccount, generate, readOutbox, signIn, startPostgres, startServer } from "../support/stand-in.mjs";

const messageLimit = 6;
const sentPerUser = 10;
let cluster;
let database;
let servers = [];
// One install's data folder for both: its secret signs the tokens either server takes.
const installData = mkdtempSync(path.join(tmpdir(), "quorvel-shared-install-"));

before(async () => {
  cluster = await startPostgres();
  database = { cluster, name: cluster.createDatabase() };
  // Started together: the schema is made once, by whichever takes the migration lock first.
  servers = await Promise.all([startServer({ database, data: installData }), startServer({ database, data: installData })]);
  cluster.execute(database.name, `UPDATE plans SET message_limit = ${messageLimit} WHERE name = 'Free'`);
});

after(async () => {
  for (const server of servers) await server?.stop();
  cluster?.stop();
  rmSync(installData, { recursive: true, force: true });
});

function usage(server, session) {
  return fetch(`${server.url}/api/account/usage`, { headers: apiHeaders(session) });
}

function rowsOf(userId) {
  return Number(cluster.query(database.name, `SELECT COUNT(*) AS n FROM messages WHERE user_id = '${userId}'`)[0].n);
}

// Runs `jobs` (functions answering promises) with at most `width` in flight.
async function inParallel(jobs, width) {
  const results = new Array(jobs.length);
  let next = 0;
  await Promise.all(
    Array.from({ length: width }, async () => {
      while (next < jobs.length) {
        const index = next++;
        results[index] = await jobs[index]();
      }
    }),
  );
  return results;
}

// A rewrite's outcome: its status, or "lost" when the connection failed (a server that died).
async function rewrite(server, session, text) {
  try {
    const answer = await generate(server, session, { message: text, style: "casual", fact_check: false });
    if (answer.status >= 500) return { status: answer.status, body: await answer.text() };
    await answer.arrayBuffer();
    return { status: answer.status };
  } catch {
    return { status: "lost" };
  }
}

async function users(prefix, count) {
  return Promise.all(
    Array.from({ length: count }, (_, i) => signIn(servers[i % 2], { email: `${prefix}${i}@example.com` })),
  );
}

test("a sign-in begun on one server finishes on the other; a refresh token used on one is refused on the other", async () => {
  const [a, b] = servers;
  const { client, storage } = authClient(a);
  const { data } = await client.auth.signInWithOAuth({
    provider: "google",
    options: { redirectTo: "http://localhost:4321", skipBrowserRedirect: true },
  });
  const answer = await chooseAccount(data.url, { email: "roaming@example.com", full_name: "Roaming" });
  const code = new URL(answer.headers.get("location")).searchParams.get("code");
  // The code and the verifier's challenge were kept by A; B finishes the exchange.
  const { client: onB } = authClient(b, storage);
  const exchanged = await onB.auth.exchangeCodeForSession(code);
  assert.equal(exchanged.error, null);
  const session = exchanged.data.session;
  for (const server of servers) {
    const user = await fetch(`${server.url}/auth/v1/user`, { headers: { apikey: server.anonKey, Authorization: `Bearer ${session.access_token}` } });
    assert.equal(user.status, 200, server.url);
    assert.equal((await usage(server, session)).status, 200, server.url);
  }

  const refresh = (server, token) =>
    fetch(`${server.url}/auth/v1/token?grant_type=refresh_token`, {
      method: "POST",
      headers: { apikey: server.anonKey, "Content-Type": "application/json" },
      body: JSON.stringify({ refresh_token: token }),
    });
  const renewed = await refresh(a, session.refresh_token);
  assert.equal(renewed.status, 200);
  const again = await refresh(b, session.refresh_token);
  assert.equal(again.status, 400);
  assert.equal((await again.json()).msg, "Invalid Refresh Token: Already Used");
  // The reuse ended the session on both servers: the token that replaced it renews nothing either.
  const after = await refresh(a, (await renewed.json()).refresh_token);
  assert.equal(after.status, 400);
  assert.equal((await after.json()).msg, "Invalid Refresh Token: Session Expired");

  // A mail sent by one server is in the outbox that the other shows.
  const sent = await fetch(`${a.url}/api/auth/otp`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "mailed@example.com", redirect_to: "http://localhost:5151" }),
  });
  assert.equal(sent.status, 200);
  const outbox = await readOutbox(b);
  assert.equal(outbox[0].to, "mailed@example.com");
  assert.equal((await fetch(outbox[0].link.replace(a.url, b.url), { redirect: "manual" })).status, 303);
});

test("under load over both servers each user gets exactly the plan's messages, and both agree on usage", async () => {
  const signedIn = await users("load", 10);
  const jobs = signedIn.flatMap(({ session }, user) =>
    Array.from({ length: sentPerUser }, (_, i) => () => rewrite(servers[(user + i) % 2], session, `Note ${i} of user ${user}.`)),
  );
  const outcomes = await inParallel(jobs, 16);
  for (const [user, { session }] of signedIn.entries()) {
    const mine = outcomes.slice(user * sentPerUser, (user + 1) * sentPerUser);
    assert.deepEqual(
      mine.map((outcome) => outcome.status).sort(),
      [...Array(messageLimit).fill(200), ...Array(sentPerUser - messageLimit).fill(429)],
      `user ${user}: ${JSON.stringify(mine)}`,
    );
    assert.equal(rowsOf(session.user.id), messageLimit);
    for (const server of servers) assert.equal((await (await usage(server, session)).json()).used_messages, messageLimit);
    const history = await Promise.all(
      servers.map(async (server) =>
        (
          await fetch(`${server.url}/rest/v1/messages?select=id,tokens_used,created_at`, {
            headers: { apikey: server.anonKey, Authorization: `Bearer ${session.access_token}` },
          })
        ).json(),
      ),
    );
    assert.equal(history[0].length, messageLimit);
    assert.deepEqual(history[0], history[1]);
  }
});

test("one server killed in the middle of the load: the other answers throughout, and after a restart the counts are exact", async () => {
  const signedIn = await users("crash", 10);
  const [a] = servers;
  let done = 0;
  const jobs = signedIn.flatMap(({ session }, user) =>
    Array.from({ length: sentPerUser }, (_, i) => async () => {
      const target = servers[(user + i) % 2];
      const outcome = await rewrite(target, session, `Draft ${i} of user ${user}.`);
      if (++done === 30) await servers[1].kill();
      return { ...outcome, onA: target === a, user };
    }),
  );
  const outcomes = await inParallel(jobs, 12);
  assert.ok(servers[1].exited());
  const fromA = outcomes.filter((outcome) => outcome.onA);
  assert.deepEqual(fromA.filter((outcome) => outcome.status !== 200 && outcome.status !== 429), []);
  assert.ok(outcomes.some((outcome) => outcome.status === "lost"), "the killed server lost some requests");

  servers[1] = await startServer({ database, data: installData });
  const [, restarted] = servers;
  for (const [user, { session }] of signedIn.entries()) {
    const mine = outcomes.filter((outcome) => outcome.user === user);
    let admitted = mine.filter((outcome) => outcome.status === 200).length;
    const lost = mine.filter((outcome) => outcome.status === "lost").length;
    // Whatever was left of the plan goes through the restarted server, then it refuses.
    for (let i = 0; i < messageLimit + 1; i++) {
      const outcome = await rewrite(restarted, session, `Retry ${i} of user ${user}.`);
      assert.ok(outcome.status === 200 || outcome.status === 429, JSON.stringify(outcome));
      if (outcome.status === 429) break;
      admitted++;
    }
    const rows = rowsOf(session.user.id);
    assert.equal(rows, messageLimit, `user ${user}`);
    // Each row was answered 200, or its answer died with the killed server.
    assert.ok(admitted <= rows && rows <= admitted + lost, `user ${user}: ${admitted} admitted, ${lost} lost`);
    for (const server of servers) assert.equal((await (await usage(server, session)).json()).used_messages, messageLimit);
  }
});

test("the database stopped under load: 503 with a JSON error, no crash; started again, both servers serve with no restart", async () => {
  await cluster.execute(database.name, "UPDATE plans SET message_limit = 1000 WHERE name = 'Free'");
  const signedIn = await users("outage", 4);
  const send = (round) =>
    inParallel(
      signedIn.flatMap(({ session }, user) => servers.map((server) => () => rewrite(server, session, `Round ${round} of user ${user}.`))),
      8,
    );
  const before = await send(0);
  assert.deepEqual(new Set(before.map((outcome) => outcome.status)), new Set([200]));

  cluster.stopImmediately();
  for (let round = 1; round <= 3; round++) {
    const during = await send(round);
    for (const outcome of during) {
      assert.equal(outcome.status, 503, JSON.stringify(outcome));
      assert.equal(typeof JSON.parse(outcome.body).error, "string");
      assert.doesNotMatch(outcome.body, /connection|socket|server closed|terminat/i);
    }
  }
  assert.equal(servers.some((server) => server.exited()), false);

  await cluster.start();
  const deadline = Date.now() + 20_000;
  let after;
  do {
    after = await send(4);
  } while (after.some((outcome) => outcome.status !== 200) && Date.now() < deadline);
  assert.deepEqual(new Set(after.map((outcome) => outcome.status)), new Set([200]));
});
