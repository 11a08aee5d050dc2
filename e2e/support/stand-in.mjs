// Starts the local stand-in server on a free port with a database of its own, and gives
// tests the pieces they need: its address, its anonymous key, its output, a supabase-js
// client set up as the app sets up its own.
import { execFileSync, spawn } from "node:child_process";
import { createHmac } from "node:crypto";
import { chownSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { createClient } from "@supabase/supabase-js";
import { systemAccount } from "./system-user.mjs";

// Which store a server of startServer keeps its data in: "sqlite" (a file in its data folder, the
// default) or "postgresql" (a database of its own in this test file's PostgreSQL cluster).
export const testStore = process.env.QUORVEL_TEST_STORE ?? "sqlite";

// PostgreSQL refuses to run as root.
const postgresAccount = () => systemAccount("quorvel-postgres");

function postgresBinaries() {
  const versions = readdirSync("/usr/lib/postgresql")
    .filter((version) => existsSync(`/usr/lib/postgresql/${version}/bin/initdb`))
    .sort((a, b) => Number(a) - Number(b));
  if (versions.length === 0) throw new Error("PostgreSQL is not installed: run scripts/setup");
  return `/usr/lib/postgresql/${versions.at(-1)}/bin`;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// A throwaway PostgreSQL cluster: Debian's initdb and pg_ctl in a temporary folder, on a free port of
// 127.0.0.1 and a socket folder of its own. Never the machine's own service.
export async function startPostgres() {
  const account = postgresAccount();
  const bin = postgresBinaries();
  const folder = mkdtempSync(path.join(tmpdir(), "quorvel-pg-"));
  if (account) chownSync(folder, account.uid, account.gid);
  const as = { ...(account ?? {}), stdio: ["ignore", "pipe", "pipe"] };
  const data = path.join(folder, "data");
  execFileSync(`${bin}/initdb`, ["-D", data, "-U", "quorvel", "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"], as);
  let port = 0;
  let running = false;
  const pgCtl = (args) => execFileSync(`${bin}/pg_ctl`, ["-D", data, ...args], as);
  const start = async () => {
    for (let attempt = 0; ; attempt++) {
      if (port === 0 || attempt > 0) port = await freePort();
      try {
        pgCtl(["-l", path.join(folder, "server.log"), "-w", "-t", "60", "-o", `-p ${port} -k ${folder} -c listen_addresses=127.0.0.1`, "start"]);
        running = true;
        return;
      } catch (error) {
        // A port found free may be taken before the server binds it.
        if (attempt >= 2) throw error;
      }
    }
  };
  await start();
  let databases = 0;
  const psql = (database, sql) =>
    execFileSync("psql", ["-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", folder, "-p", String(port), "-U", "quorvel", "-d", database, "-c", sql], {
      encoding: "utf8",
    });
  const cluster = {
    folder,
    get port() {
      return port;
    },
    url: (database) => `postgresql://quorvel@127.0.0.1:${port}/${database}`,
    createDatabase() {
      const name = `quorvel_${process.pid}_${++databases}`;
      psql("postgres", `CREATE DATABASE ${name}`);
      return name;
    },
    // Rows as objects, as `sqlite3 -json` gives them.
    query: (database, sql) => JSON.parse(psql(database, `SELECT COALESCE(json_agg(t), '[]') FROM (${sql}) t`) || "[]"),
    execute: (database, sql) => psql(database, sql),
    // As an operator's `pg_ctl stop -m immediate`: the server is gone at once, connections and all.
    stopImmediately() {
      pgCtl(["-m", "immediate", "-w", "stop"]);
      running = false;
    },
    start,
    stop() {
      if (running) pgCtl(["-m", "immediate", "-w", "stop"]);
      running = false;
      rmSync(folder, { recursive: true, force: true });
    },
  };
  return cluster;
}

// One cluster per test file when the store is PostgreSQL, stopped as the file's process ends.
let sharedCluster;
export async function testCluster() {
  if (!sharedCluster) {
    sharedCluster = await startPostgres();
    process.once("exit", () => sharedCluster.stop());
  }
  return sharedCluster;
}

export function serverBinary() {
  if (process.env.QUORVEL_SERVER_BINARY) return process.env.QUORVEL_SERVER_BINARY;
  const app = process.env.QUORVEL_BINARY;
  if (!app) throw new Error("QUORVEL_SERVER_BINARY or QUORVEL_BINARY must be set");
  return path.join(path.dirname(app), "server", "quorvel-server");
}

// `port` 0 picks a free one; app journeys use the port the test build was made for. `database`
// ({ cluster, name }) shares one PostgreSQL database between servers; without it the server gets a
// store of its own of the kind `testStore` names.
// `data` is a folder of the caller's, kept when the server stops.
export async function startServer({ args = [], env = {}, port = 0, database, data: givenData } = {}) {
  const data = givenData ?? mkdtempSync(path.join(tmpdir(), "quorvel-server-"));
  const removeData = () => givenData || rmSync(data, { recursive: true, force: true });
  if (!database && testStore === "postgresql") {
    const cluster = await testCluster();
    database = { cluster, name: cluster.createDatabase() };
  }
  const storeArgs = database ? ["--database", database.cluster.url(database.name)] : [];
  const child = spawn(serverBinary(), ["--port", String(port), "--data", data, ...storeArgs, ...args], {
    env: { PATH: process.env.PATH, HOME: data, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the server did not start:\n${output}`)), 15_000);
    const look = () => {
      // A server on every address is reached here through loopback.
      const found = /listening on http:\/\/([\d.]+):(\d+)/.exec(output);
      if (found) {
        clearTimeout(timer);
        resolve(`http://${found[1] === "0.0.0.0" ? "127.0.0.1" : found[1]}:${found[2]}`);
      }
    };
    child.stdout.on("data", look);
    child.once("exit", (code) => reject(new Error(`the server exited with ${code}:\n${output}`)));
  });
  // What only this install's app knows: the secret of the server's data folder (none on a shared server).
  const secretFile = path.join(data, "install-secret");
  const installSecret = existsSync(secretFile) ? readFileSync(secretFile, "utf8").trim() : "";
  installSecrets.set(new URL(url).host, installSecret);
  // The key is printed for the same secret, which tests set through the environment.
  const anonKey = execFileSync(serverBinary(), ["--print-anon-key"], {
    env: { PATH: process.env.PATH, ...env },
    encoding: "utf8",
  }).trim();
  return {
    url,
    anonKey,
    database,
    data,
    installSecret,
    ticket: (purpose, subject = "") => localTicket(installSecret, purpose, subject),
    output: () => output,
    exited: () => child.exitCode !== null || child.signalCode !== null,
    // Holds every answer until resume(), so that a client shows what it shows while waiting.
    pause: () => child.kill("SIGSTOP"),
    resume: () => child.kill("SIGCONT"),
    // Rows of the server's own database, read beside it.
    query: (sql) =>
      database
        ? database.cluster.query(database.name, sql)
        : JSON.parse(execFileSync("sqlite3", ["-json", path.join(data, "quorvel-server.sqlite3"), sql], { encoding: "utf8" }) || "[]"),
    // A statement that answers no rows (an UPDATE to set a test's stage).
    execute: (sql) =>
      database
        ? database.cluster.execute(database.name, sql)
        : execFileSync("sqlite3", [path.join(data, "quorvel-server.sqlite3"), sql], { encoding: "utf8" }),
    // As a crash would end it: no chance to finish anything.
    async kill() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGKILL");
      await exited;
      removeData();
    },
    // Stops it as make run does; a crash, a sanitizer report or a leak at exit fails the caller.
    async stop() {
      let code = child.exitCode;
      if (code === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        code = await exited;
      }
      removeData();
      if (code !== 0) throw new Error(`the server exited with ${code}:\n${output.slice(-4000)}`);
    },
  };
}

// The servers started here, by host and port, with their install's secret.
const installSecrets = new Map();

// A server someone else started (the app's own) on `url`, its data in `data`: signed in to as
// this install's app would.
export function adoptServer(url, data) {
  const installSecret = readFileSync(path.join(data, "install-secret"), "utf8").trim();
  installSecrets.set(new URL(url).host, installSecret);
  const anonKey = execFileSync(serverBinary(), ["--print-anon-key"], { env: { PATH: process.env.PATH }, encoding: "utf8" }).trim();
  return { url, anonKey, data, installSecret, ticket: (purpose, subject = "") => localTicket(installSecret, purpose, subject) };
}

// A ticket as the app adds one to an address of its local server that it opens.
export function localTicket(secret, purpose, subject = "", now = Math.floor(Date.now() / 1000)) {
  const mac = createHmac("sha256", secret).update(`${purpose}\n${now}\n${subject}`).digest("base64url");
  return `${now}.${mac}`;
}

// The sign-in address as the app opens it: with a ticket for its code challenge, when the server
// is one started here.
export function withSignInTicket(authorizeUrl) {
  const url = new URL(authorizeUrl);
  const secret = installSecrets.get(url.host);
  if (secret && !url.searchParams.has("local_ticket")) {
    url.searchParams.set("local_ticket", localTicket(secret, "sign-in", url.searchParams.get("code_challenge") ?? ""));
  }
  return url.href;
}

// The outbox as this install's app may read it.
export async function readOutbox(server) {
  const answer = await fetch(`${server.url}/dev/outbox.json?local_ticket=${encodeURIComponent(server.ticket("outbox"))}`);
  if (answer.status !== 200) throw new Error(`the outbox answered ${answer.status}: ${await answer.text()}`);
  return answer.json();
}

// A client as the app makes it: PKCE, session under "CustomApp", nothing taken from a page address.
// `storage` may be another client's, so that a sign-in begun with one server can finish with another.
export function authClient(server, storage = new Map()) {
  const client = createClient(server.url, server.anonKey, {
    auth: {
      flowType: "pkce",
      storageKey: "CustomApp",
      storage: {
        getItem: (key) => storage.get(key) ?? null,
        setItem: (key, value) => void storage.set(key, value),
        removeItem: (key) => void storage.delete(key),
      },
      persistSession: true,
      autoRefreshToken: false,
      detectSessionInUrl: false,
    },
  });
  return { client, storage };
}

// Plays the part of the person at the local sign-in page: reads the form, fills in who they are.
export async function chooseAccount(authorizeUrl, identity) {
  authorizeUrl = withSignInTicket(authorizeUrl);
  const page = await fetch(authorizeUrl);
  if (page.status !== 200) throw new Error(`authorize page answered ${page.status}: ${await page.text()}`);
  const html = await page.text();
  const form = new URLSearchParams();
  for (const [, name, value] of html.matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)"/g)) {
    form.set(name, value.replaceAll("&amp;", "&").replaceAll("&quot;", '"'));
  }
  for (const [name, value] of Object.entries(identity)) form.set(name, value);
  const action = new URL(/<form method="post" action="([^"]+)"/.exec(html)[1], authorizeUrl);
  // The form's token matches the cookie its page set, as a browser would send it back.
  const cookie = page.headers.get("set-cookie")?.split(";")[0];
  return fetch(action, {
    method: "POST",
    body: form,
    headers: cookie ? { Cookie: cookie } : {},
    redirect: "manual",
  });
}

// A signed-in user made through the whole PKCE flow.
export async function signIn(server, identity) {
  const { client, storage } = authClient(server);
  const { data } = await client.auth.signInWithOAuth({
    provider: "google",
    options: { redirectTo: "http://localhost:4321", scopes: "profile email", skipBrowserRedirect: true },
  });
  const answer = await chooseAccount(data.url, { full_name: "Test User", ...identity });
  const code = new URL(answer.headers.get("location")).searchParams.get("code");
  const { data: exchanged, error } = await client.auth.exchangeCodeForSession(code);
  if (error) throw error;
  return { client, storage, session: exchanged.session };
}

// The server the test build of the app is made to talk to (the Makefile's TEST_SERVER_PORT).
export const appServerPort = Number(process.env.QUORVEL_TEST_SERVER_PORT ?? 8797);

export function apiHeaders(session, extra = {}) {
  return { Authorization: `Bearer ${session.access_token}`, "Refresh-Token": session.refresh_token, ...extra };
}

export function generate(server, session, body) {
  return fetch(`${server.url}/api/generate`, {
    method: "POST",
    headers: apiHeaders(session, { "Content-Type": "application/json" }),
    body: JSON.stringify(body),
  });
}

// A one-request-at-a-time HTTP server standing in for another party; `answer` gets each request.
export async function fakeServer(answer) {
  const requests = [];
  const server = http.createServer(async (request, response) => {
    let body = "";
    for await (const chunk of request) body += chunk;
    const seen = { method: request.method, url: request.url, headers: request.headers, body };
    requests.push(seen);
    const { status = 200, headers = { "Content-Type": "application/json" }, text = "" } = await answer(seen);
    response.writeHead(status, headers);
    response.end(text);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    port: server.address().port,
    requests,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

// An OpenAI-compatible chat endpoint that streams: `script(seen)` answers each request with
// { status, headers, chunks }, chunks being strings or Buffers written as they are and numbers
// waited for in milliseconds. Each seen request notes when its connection closed and whether the
// whole answer had been written by then.
export async function streamingModel(script) {
  const requests = [];
  const server = http.createServer(async (request, response) => {
    let body = "";
    for await (const chunk of request) body += chunk;
    const seen = { url: request.url, headers: request.headers, body: JSON.parse(body), closedAt: undefined, finished: false };
    requests.push(seen);
    response.on("close", () => {
      seen.closedAt = Date.now();
      seen.finished = response.writableFinished;
    });
    const { status = 200, headers = { "Content-Type": "text/event-stream" }, chunks = [] } = await script(seen);
    response.writeHead(status, headers);
    response.flushHeaders();
    for (const chunk of chunks) {
      if (seen.closedAt) return;
      if (typeof chunk === "number") await new Promise((resolve) => setTimeout(resolve, chunk));
      else response.write(chunk);
    }
    response.end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    stop: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// The chunks a streaming chat endpoint sends for `answer` (an object, sent as its JSON text), a few
// characters a chunk. `gap`: milliseconds between chunks; `role`: a first chunk with the role;
// `usage`: total tokens in a last chunk of its own; `done`: the closing [DONE].
export function answerChunks(answer, { size = 6, gap = 0, role = true, usage, done = true } = {}) {
  const text = typeof answer === "string" ? answer : JSON.stringify(answer);
  const event = (value) => `data: ${JSON.stringify(value)}\n\n`;
  const delta = (content, finish = null) => event({ id: "c1", object: "chat.completion.chunk", choices: [{ index: 0, delta: content === undefined ? {} : { content }, finish_reason: finish }] });
  const chunks = [];
  if (role) chunks.push(event({ id: "c1", choices: [{ index: 0, delta: { role: "assistant", content: "" }, finish_reason: null }] }));
  const characters = [...text];
  for (let i = 0; i < characters.length; i += size) {
    if (gap) chunks.push(gap);
    chunks.push(delta(characters.slice(i, i + size).join("")));
  }
  chunks.push(delta(undefined, "stop"));
  if (usage !== undefined) chunks.push(event({ id: "c1", choices: [], usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: usage } }));
  if (done) chunks.push("data: [DONE]\n\n");
  return chunks;
}

// POST /api/generate asking for events; resolves to the events in order, { event, data }.
export async function generateEvents(server, session, body, { signal, onEvent } = {}) {
  const response = await fetch(`${server.url}/api/generate`, {
    method: "POST",
    headers: apiHeaders(session, { "Content-Type": "application/json", Accept: "text/event-stream" }),
    body: JSON.stringify(body),
    signal,
  });
  const events = [];
  const decoder = new TextDecoder();
  let buffered = "";
  for await (const bytes of response.body) {
    buffered += decoder.decode(bytes, { stream: true });
    for (let end = buffered.indexOf("\n\n"); end >= 0; end = buffered.indexOf("\n\n")) {
      const block = buffered.slice(0, end);
      buffered = buffered.slice(end + 2);
      const fields = Object.fromEntries(block.split("\n").filter((line) => !line.startsWith(":")).map((line) => [line.slice(0, line.indexOf(":")), line.slice(line.indexOf(":") + 1).trim()]));
      if (!fields.event) continue;
      const event = { event: fields.event, data: JSON.parse(fields.data) };
      events.push(event);
      onEvent?.(event);
    }
  }
  return { response, events };
}
