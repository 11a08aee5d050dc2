// A server on loopback is this install's alone: it answers only for its own loopback address (a
// page elsewhere that had its name resolved to 127.0.0.1 is turned away), grants cross-origin
// answers only to the app's page, signs tokens with its install's secret, and opens its sign-in
// page and its outbox only with a ticket that the app makes from that secret.
import assert from "node:assert/strict";
import { createHmac, randomBytes } from "node:crypto";
import { statSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";
import { authClient, chooseAccount, localTicket, signIn, startServer, withSignInTicket } from "../support/stand-in.mjs";

let server;

before(async () => {
  server = await startServer();
});

after(async () => {
  await server?.stop();
});

// node's fetch sets Host itself; these requests name their own.
function requestWithHost(host, pathname = "/auth/v1/user") {
  const { port } = new URL(server.url);
  return new Promise((resolve, reject) => {
    const headers = { apikey: server.anonKey };
    if (host !== null) headers.Host = host;
    const request = http.get({ host: "127.0.0.1", port, path: pathname, headers, setHost: false }, (response) => {
      response.resume();
      response.on("end", () => resolve(response.statusCode));
    });
    request.on("error", reject);
  });
}

function jwt(claims, secret) {
  const part = (value) => Buffer.from(JSON.stringify(value)).toString("base64url");
  const unsigned = `${part({ alg: "HS256", typ: "JWT" })}.${part(claims)}`;
  return `${unsigned}.${createHmac("sha256", secret).update(unsigned).digest("base64url")}`;
}

test("only the server's own loopback address with its port is answered", async () => {
  const { port } = new URL(server.url);
  const cases = [
    [`127.0.0.1:${port}`, 401],
    [`localhost:${port}`, 401],
    [`[::1]:${port}`, 401],
    // DNS rebinding: the page's own name, resolved to this machine.
    [`rebind.attacker.example:${port}`, 421],
    [`127.attacker.example:${port}`, 421],
    [`127.0.0.1:${Number(port) + 1}`, 421],
    ["127.0.0.1", 421],
    [null, 400],
  ];
  for (const [host, status] of cases) {
    assert.equal(await requestWithHost(host), status, String(host));
    assert.equal(await requestWithHost(host, "/dev/outbox.json?local_ticket=" + server.ticket("outbox")), status === 401 ? 200 : status, String(host));
  }
});

test("cross-origin answers go to the app's page alone, never to every origin, and never for the outbox", async () => {
  const cases = [
    ["/rest/v1/messages", "quorvel://localhost", "quorvel://localhost"],
    ["/rest/v1/messages", "https://evil.example.com", null],
    ["/rest/v1/messages", "null", null],
    ["/dev/outbox.json", "quorvel://localhost", null],
  ];
  for (const [pathname, origin, granted] of cases) {
    const preflight = await fetch(`${server.url}${pathname}`, {
      method: "OPTIONS",
      headers: { Origin: origin, "Access-Control-Request-Method": "GET", "Access-Control-Request-Headers": "apikey" },
    });
    const plain = await fetch(`${server.url}${pathname}`, { headers: { Origin: origin, apikey: server.anonKey } });
    for (const answer of [preflight, plain]) {
      assert.equal(answer.headers.get("access-control-allow-origin"), granted, `${pathname} ${origin}`);
    }
  }
});

test("tokens are signed with this install's secret, never the public development one; the build's key still works", async () => {
  const { session } = await signIn(server, { email: "tokens@example.com" });
  const [header, body] = session.access_token.split(".");
  const claims = JSON.parse(Buffer.from(body, "base64url").toString());
  const signatureWith = (secret) => createHmac("sha256", secret).update(`${header}.${body}`).digest("base64url");
  assert.notEqual(session.access_token.split(".")[2], signatureWith("quorvel-local-development-secret-not-for-shared-use"));
  // The same claims signed with the development secret, which anyone can read in the source.
  const forged = jwt(claims, "quorvel-local-development-secret-not-for-shared-use");
  const refused = await fetch(`${server.url}/auth/v1/user`, { headers: { apikey: server.anonKey, Authorization: `Bearer ${forged}` } });
  assert.equal(refused.status, 403);
  const own = await fetch(`${server.url}/auth/v1/user`, { headers: { apikey: server.anonKey, Authorization: `Bearer ${session.access_token}` } });
  assert.equal(own.status, 200);
  assert.equal(statSync(path.join(server.data, "install-secret")).mode & 0o777, 0o600);
});

test("the sign-in page opens and completes only with the app's ticket for that sign-in", async () => {
  const { client } = authClient(server);
  const { data } = await client.auth.signInWithOAuth({
    provider: "google",
    options: { redirectTo: "http://localhost:4321", scopes: "profile email", skipBrowserRedirect: true },
  });
  const challenge = new URL(data.url).searchParams.get("code_challenge");
  const secret = server.installSecret;
  const withTicket = (ticket) => {
    const url = new URL(data.url);
    url.searchParams.set("local_ticket", ticket);
    return url.href;
  };
  const cases = [
    ["no ticket", data.url, 403],
    ["a ticket for another sign-in", withTicket(localTicket(secret, "sign-in", "another-challenge")), 403],
    ["an outbox ticket", withTicket(localTicket(secret, "outbox", challenge)), 403],
    ["a ticket of another install", withTicket(localTicket(randomBytes(32).toString("base64url"), "sign-in", challenge)), 403],
    ["an old ticket", withTicket(localTicket(secret, "sign-in", challenge, Math.floor(Date.now() / 1000) - 3600)), 403],
    ["the app's ticket", withSignInTicket(data.url), 200],
  ];
  for (const [name, url, status] of cases) assert.equal((await fetch(url)).status, status, name);

  // The form posted without the ticket: another account that copied the page's cookie and token.
  const page = await fetch(withSignInTicket(data.url));
  const html = await page.text();
  const form = new URLSearchParams();
  for (const [, name, value] of html.matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)"/g)) form.set(name, value.replaceAll("&amp;", "&"));
  form.set("email", "victim@example.com");
  form.set("full_name", "Taken Over");
  form.delete("local_ticket");
  const posted = await fetch(`${server.url}/auth/v1/authorize`, {
    method: "POST",
    body: form,
    headers: { Cookie: page.headers.get("set-cookie").split(";")[0] },
    redirect: "manual",
  });
  assert.equal(posted.status, 403);
  assert.equal((await chooseAccount(data.url, { email: "owner@example.com", full_name: "Owner" })).status, 303);
});

test("the outbox opens only with the app's ticket and never to another origin; the app's challenge is answered with the secret", async () => {
  await fetch(`${server.url}/api/auth/otp`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "mail@example.com", redirect_to: "http://localhost:4321" }),
  });
  const ticket = server.ticket("outbox");
  const cases = [
    ["/dev/outbox.json", {}, 403],
    ["/dev/outbox", {}, 403],
    [`/dev/outbox.json?local_ticket=${localTicket(server.installSecret, "sign-in")}`, {}, 403],
    [`/dev/outbox.json?local_ticket=${ticket}`, { Origin: "quorvel://localhost" }, 403],
    [`/dev/outbox.json?local_ticket=${ticket}`, { "Sec-Fetch-Site": "cross-site" }, 403],
    [`/dev/outbox.json?local_ticket=${ticket}`, {}, 200],
    [`/dev/outbox?local_ticket=${ticket}`, {}, 200],
  ];
  for (const [pathname, headers, status] of cases) {
    const answer = await fetch(`${server.url}${pathname}`, { headers });
    assert.equal(answer.status, status, `${pathname} ${JSON.stringify(headers)}`);
    const text = await answer.text();
    assert.equal(text.includes("token="), status === 200, pathname);
  }

  const nonce = randomBytes(24).toString("base64url");
  const proof = await fetch(`${server.url}/dev/install-proof?nonce=${nonce}`, { headers: { apikey: server.anonKey } });
  assert.equal(proof.status, 200);
  const expected = createHmac("sha256", server.installSecret).update(`install proof\n${nonce}`).digest("base64url");
  assert.deepEqual(await proof.json(), { proof: expected });
  assert.equal((await fetch(`${server.url}/dev/install-proof?nonce=${nonce}`)).status, 401);
});
