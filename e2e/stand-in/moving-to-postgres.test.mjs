// A server's data moved from its SQLite file into PostgreSQL, and how a PostgreSQL or shared server
// refuses to start when it cannot work.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";
import { startMailSink } from "../support/mail-sink.mjs";
import { apiHeaders, freePort, generate, serverBinary, signIn, startPostgres, startServer } from "../support/stand-in.mjs";

const run = promisify(execFile);
let cluster;

before(async () => {
  cluster = await startPostgres();
});

after(() => cluster?.stop());

// The server's exit status and output, for a run that is expected to end by itself.
async function exitOf(args, env = {}) {
  try {
    const { stdout, stderr } = await run(serverBinary(), args, { env: { PATH: process.env.PATH, HOME: tmpdir(), ...env }, timeout: 20_000 });
    return { code: 0, output: stdout + stderr };
  } catch (error) {
    return { code: error.code, output: `${error.stdout}${error.stderr}` };
  }
}

test("migrate: a user signed in on the SQLite server stays signed in on PostgreSQL with the same history and usage", async () => {
  const data = mkdtempSync(path.join(tmpdir(), "quorvel-migrate-"));
  try {
    const sqlite = await startServer({ data });
    const { session } = await signIn(sqlite, { email: "mover@example.com" });
    for (const style of ["casual", "professional", "business"]) {
      assert.equal((await generate(sqlite, session, { message: `Moving day in a ${style} voice.`, style, fact_check: false })).status, 200);
    }
    const history = (url) =>
      fetch(`${url}/rest/v1/messages?select=id,tokens_used,style,created_at`, {
        headers: { apikey: sqlite.anonKey, Authorization: `Bearer ${session.access_token}` },
      }).then((answer) => answer.json());
    const usage = (url) => fetch(`${url}/api/account/usage`, { headers: apiHeaders(session) }).then((answer) => answer.json());
    const before = { history: await history(sqlite.url), usage: await usage(sqlite.url) };
    // A sign-in link asked for and never opened: it stays behind, and so does the mail that shows it.
    const asked = await fetch(`${sqlite.url}/api/auth/otp`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: "mover@example.com", redirect_to: "http://localhost:5151" }),
    });
    assert.equal(asked.status, 200);
    const [unused] = sqlite.query("SELECT link FROM outbox");
    assert.ok(unused);
    await sqlite.stop();

    const database = { cluster, name: cluster.createDatabase() };
    const moved = await exitOf(["migrate", "--data", data, "--database", cluster.url(database.name)]);
    assert.equal(moved.code, 0, moved.output);
    assert.match(moved.output, /users: 1 row\n/);
    assert.match(moved.output, /sessions: 1 row\n/);
    assert.match(moved.output, /refresh_tokens: 1 row\n/);
    assert.match(moved.output, /messages: 3 rows\n/);
    assert.doesNotMatch(moved.output, /magic_links|outbox/);
    assert.deepEqual(cluster.query(database.name, "SELECT COUNT(*) AS n FROM magic_links UNION ALL SELECT COUNT(*) FROM outbox"), [{ n: 0 }, { n: 0 }]);

    // A second copy into the same database would double every account: refused.
    const again = await exitOf(["migrate", "--data", data, "--database", cluster.url(database.name)]);
    assert.equal(again.code, 1);
    assert.match(again.output, /not empty \(users has 1 rows\)/);

    // The same install, now on PostgreSQL: its data folder keeps the secret its tokens are signed with.
    const postgres = await startServer({ database, data });
    try {
      // The access token still holds, and the refresh token in the user's hands renews the session.
      assert.deepEqual(await history(postgres.url), before.history);
      assert.deepEqual(await usage(postgres.url), before.usage);
      const link = new URL(unused.link);
      const opened = await fetch(`${postgres.url}${link.pathname}${link.search}`, { redirect: "manual" });
      assert.equal(new URLSearchParams(new URL(opened.headers.get("location")).hash.slice(1)).get("error_code"), "otp_expired");
      const renewed = await fetch(`${postgres.url}/auth/v1/token?grant_type=refresh_token`, {
        method: "POST",
        headers: { apikey: postgres.anonKey, "Content-Type": "application/json" },
        body: JSON.stringify({ refresh_token: session.refresh_token }),
      });
      assert.equal(renewed.status, 200);
      const fresh = await renewed.json();
      assert.equal(fresh.user.email, "mover@example.com");
      const next = await generate(postgres, fresh, { message: "Settled in.", style: "casual", fact_check: false });
      assert.equal(next.status, 200);
      const after = await history(postgres.url);
      assert.equal(after.length, 4);
      assert.ok(after[3].id > after[2].id);
    } finally {
      await postgres.stop();
    }
  } finally {
    rmSync(data, { recursive: true, force: true });
  }
});

test("a database that cannot be reached ends the start within 10 s, with status 1 and the reason", async () => {
  const port = await freePort();
  const started = Date.now();
  const result = await exitOf(["--port", "0", "--database", `postgresql://quorvel@127.0.0.1:${port}/quorvel`]);
  assert.equal(result.code, 1);
  assert.ok(Date.now() - started < 10_000);
  assert.match(result.output, /Could not connect to the database/);
});

test("a shared server listens beyond loopback only with a secret of its own", async () => {
  const refused = await exitOf(["--port", "0", "--listen", "0.0.0.0"], { QUORVEL_SERVER_JWT_SECRET: "" });
  assert.equal(refused.code, 2);
  assert.match(refused.output, /needs its own --jwt-secret/);

  const secret = "a-secret-of-this-deployment-only-0123456789";
  const mail = await startMailSink();
  const shared = await startServer({
    database: { cluster, name: cluster.createDatabase() },
    args: ["--listen", "0.0.0.0", "--public-url", "https://quorvel.example.com", "--smtp-url", mail.url(), "--mail-from", "quorvel@example.com"],
    env: { QUORVEL_SERVER_JWT_SECRET: secret },
  });
  try {
    assert.match(shared.output(), /listening on http:\/\/0\.0\.0\.0:\d+/);
    const otp = await fetch(`${shared.url}/api/auth/otp`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: "team@example.com", redirect_to: "https://quorvel.example.com/done" }),
    });
    assert.equal(otp.status, 200);
    // Mails carry the public address, not the one the server listens on.
    assert.match((await mail.nextMail(1)).data, /^https:\/\/quorvel\.example\.com\/auth\/v1\/verify\?/m);
  } finally {
    await shared.stop();
    await mail.stop();
  }
});
