// Starts the local stand-in server on a free port with a database of its own, and gives
// tests the pieces they need: its address, its anonymous key, its output, a supabase-js
// client set up as the app sets up its own.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { createClient } from "@supabase/supabase-js";

export function serverBinary() {
  if (process.env.QUORVEL_SERVER_BINARY) return process.env.QUORVEL_SERVER_BINARY;
  const app = process.env.QUORVEL_BINARY;
  if (!app) throw new Error("QUORVEL_SERVER_BINARY or QUORVEL_BINARY must be set");
  return path.join(path.dirname(app), "server", "quorvel-server");
}

// `port` 0 picks a free one; app journeys use the port the test build was made for.
export async function startServer({ args = [], env = {}, port = 0 } = {}) {
  const data = mkdtempSync(path.join(tmpdir(), "quorvel-server-"));
  const child = spawn(serverBinary(), ["--port", String(port), "--data", data, ...args], {
    env: { PATH: process.env.PATH, HOME: data, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the server did not start:\n${output}`)), 15_000);
    const look = () => {
      const found = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(output);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    };
    child.stdout.on("data", look);
    child.once("exit", (code) => reject(new Error(`the server exited with ${code}:\n${output}`)));
  });
  // The key is printed for the same secret, which tests set through the environment.
  const anonKey = execFileSync(serverBinary(), ["--print-anon-key"], {
    env: { PATH: process.env.PATH, ...env },
    encoding: "utf8",
  }).trim();
  return {
    url,
    anonKey,
    output: () => output,
    // Holds every answer until resume(), so that a client shows what it shows while waiting.
    pause: () => child.kill("SIGSTOP"),
    resume: () => child.kill("SIGCONT"),
    // Rows of the server's own database, read beside it.
    query: (sql) =>
      JSON.parse(execFileSync("sqlite3", ["-json", path.join(data, "quorvel-server.sqlite3"), sql], { encoding: "utf8" }) || "[]"),
    // Stops it as make run does; a crash, a sanitizer report or a leak at exit fails the caller.
    async stop() {
      let code = child.exitCode;
      if (code === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        code = await exited;
      }
      rmSync(data, { recursive: true, force: true });
      if (code !== 0) throw new Error(`the server exited with ${code}:\n${output.slice(-4000)}`);
    },
  };
}

// A client as the app makes it: PKCE, session under "CustomApp", nothing taken from a page address.
export function authClient(server) {
  const storage = new Map();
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
  const page = await fetch(authorizeUrl);
  if (page.status !== 200) throw new Error(`authorize page answered ${page.status}: ${await page.text()}`);
  const html = await page.text();
  const form = new URLSearchParams();
  for (const [, name, value] of html.matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)"/g)) {
    form.set(name, value.replaceAll("&amp;", "&").replaceAll("&quot;", '"'));
  }
  for (const [name, value] of Object.entries(identity)) form.set(name, value);
  const action = new URL(/<form method="post" action="([^"]+)"/.exec(html)[1], authorizeUrl);
  return fetch(action, {
    method: "POST",
    body: form,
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

// The server the test build of the app is made to talk to.
export const appServerPort = 8797;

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
