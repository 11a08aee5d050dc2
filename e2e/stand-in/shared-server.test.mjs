// A shared server: sign-in through an OpenID Connect provider of the test's own (discovery, a key set,
// authorize and token endpoints), magic links through an SMTP sink of the test's, CORS for named
// origins only, rate limits over both servers of one database; and, on any server, the sign-in form's
// guard against cross-site posts and tokens that end with their session.
import assert from "node:assert/strict";
import { createHash, createHmac, generateKeyPairSync, randomUUID, sign } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { startMailSink } from "../support/mail-sink.mjs";
import { authClient, signIn, startServer, testCluster, testStore, withSignInTicket } from "../support/stand-in.mjs";

const secret = "a-secret-of-this-shared-deployment-0123456789";
const clientId = "quorvel-test";
const clientSecret = "oidc-client-secret-of-the-test";
const smtpPassword = "smtp-password-of-the-test";
const allowedOrigin = "https://app.example.com";
const appRedirect = "http://localhost:4321";
// The address of the proxy in front of both servers; the test plays the proxy by hand.
const publicUrl = "https://quorvel.test";

const base64url = (value) => Buffer.from(value).toString("base64url");

// The provider: every person who reaches its authorize endpoint consents at once as `identity`
// (its `sub` is made from the address unless it names one); `shape` shapes the claims of the next ID
// token it hands out (and `key` signs it), `shapeUserInfo` what its UserInfo endpoint answers for
// that token's access token.
const asProvidersDo = {
  identity: { email: "ada@example.com", name: "Ada Lovelace" },
  shape: (claims) => claims,
  shapeUserInfo: (claims) => claims,
};
async function startProvider() {
  const { publicKey, privateKey } = generateKeyPairSync("rsa", { modulusLength: 2048 });
  const jwk = { ...publicKey.export({ format: "jwk" }), kid: "k1", use: "sig", alg: "RS256" };
  const codes = new Map();
  const userInfo = new Map();
  const provider = { ...asProvidersDo, key: privateKey, userInfoAsked: 0 };
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, provider.url);
    let body = "";
    for await (const chunk of request) body += chunk;
    const json = (status, value) => {
      response.writeHead(status, { "Content-Type": "application/json" });
      response.end(JSON.stringify(value));
    };
    if (url.pathname === "/.well-known/openid-configuration") {
      return json(200, {
        issuer: provider.url,
        authorization_endpoint: `${provider.url}/authorize`,
        token_endpoint: `${provider.url}/token`,
        jwks_uri: `${provider.url}/jwks`,
        userinfo_endpoint: `${provider.url}/userinfo`,
        token_endpoint_auth_methods_supported: ["client_secret_basic"],
      });
    }
    if (url.pathname === "/jwks") return json(200, { keys: [jwk] });
    if (url.pathname === "/userinfo") {
      provider.userInfoAsked++;
      const claims = userInfo.get(/^Bearer (.+)$/.exec(request.headers.authorization ?? "")?.[1]);
      return claims ? json(200, claims) : json(401, { error: "invalid_token" });
    }
    if (url.pathname === "/authorize") {
      const asked = url.searchParams;
      assert.equal(asked.get("client_id"), clientId);
      assert.equal(asked.get("response_type"), "code");
      assert.equal(asked.get("code_challenge_method"), "S256");
      assert.match(asked.get("scope"), /\bopenid\b/);
      const code = randomUUID();
      codes.set(code, { nonce: asked.get("nonce"), challenge: asked.get("code_challenge"), redirectUri: asked.get("redirect_uri") });
      const back = new URL(asked.get("redirect_uri"));
      back.searchParams.set("code", code);
      back.searchParams.set("state", asked.get("state"));
      response.writeHead(302, { Location: back.href });
      return response.end();
    }
    if (url.pathname === "/token" && request.method === "POST") {
      const form = new URLSearchParams(body);
      const expectedAuth = `Basic ${Buffer.from(`${clientId}:${clientSecret}`).toString("base64")}`;
      const flow = codes.get(form.get("code"));
      codes.delete(form.get("code"));
      if (request.headers.authorization !== expectedAuth) return json(401, { error: "invalid_client" });
      if (!flow || form.get("redirect_uri") !== flow.redirectUri) return json(400, { error: "invalid_grant" });
      if (createHash("sha256").update(form.get("code_verifier") ?? "").digest("base64url") !== flow.challenge) {
        return json(400, { error: "invalid_grant" });
      }
      const now = Math.floor(Date.now() / 1000);
      const { email, name, sub = `sub-${email}` } = provider.identity;
      const person = { sub, email, email_verified: true, name };
      const claims = provider.shape({ iss: provider.url, aud: clientId, ...person, nonce: flow.nonce, iat: now, exp: now + 600 });
      const accessToken = randomUUID();
      userInfo.set(accessToken, provider.shapeUserInfo(person));
      const input = `${base64url(JSON.stringify({ alg: "RS256", typ: "JWT", kid: "k1" }))}.${base64url(JSON.stringify(claims))}`;
      const signature = sign("sha256", Buffer.from(input), provider.key).toString("base64url");
      return json(200, { access_token: accessToken, token_type: "Bearer", expires_in: 600, id_token: `${input}.${signature}` });
    }
    response.writeHead(404);
    response.end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  provider.url = `http://127.0.0.1:${server.address().port}`;
  provider.stop = () => new Promise((resolve) => server.close(resolve));
  return provider;
}

let provider;
let mail;
let servers = [];
let local;
let sharedData;

// Two shared servers on one database: one PostgreSQL database, or one SQLite file.
async function startSharedPair(args, env) {
  if (testStore === "postgresql") {
    const cluster = await testCluster();
    const database = { cluster, name: cluster.createDatabase() };
    return [await startServer({ database, args, env }), await startServer({ database, args, env })];
  }
  sharedData = mkdtempSync(path.join(tmpdir(), "quorvel-shared-"));
  return [await startServer({ data: sharedData, args, env }), await startServer({ data: sharedData, args, env })];
}

before(async () => {
  provider = await startProvider();
  mail = await startMailSink();
  servers = await startSharedPair(
    ["--shared", "--public-url", publicUrl, "--oidc-issuer", provider.url, "--oidc-client-id", clientId, "--smtp-url", mail.url(), "--mail-from", "quorvel@example.com", "--allow-origin", allowedOrigin],
    { QUORVEL_SERVER_JWT_SECRET: secret, QUORVEL_SERVER_OIDC_SECRET: clientSecret, QUORVEL_SERVER_SMTP_PASSWORD: smtpPassword },
  );
  local = await startServer({ env: { QUORVEL_SERVER_JWT_SECRET: secret } });
});

after(async () => {
  for (const server of [...servers, local]) await server?.stop();
  if (sharedData) rmSync(sharedData, { recursive: true, force: true });
  await provider?.stop();
  await mail?.stop();
});

// The browser's first part: the server's authorize address, then the provider, which sends it back
// to the callback (on `finishOn`, as the proxy would). Answers that callback URL and the cookie the
// server set for it. Each browser comes through the proxy from an address of its own, so that the
// sign-ins of these tests stay within the limit per client.
let browsers = 0;
async function toCallback(startOn, finishOn = startOn, headers = { "X-Forwarded-For": `100.64.0.${++browsers}` }) {
  const { client, storage } = authClient(startOn);
  const { data } = await client.auth.signInWithOAuth({
    provider: "google",
    options: { redirectTo: appRedirect, scopes: "profile email", skipBrowserRedirect: true },
  });
  const toProvider = await fetch(data.url, { redirect: "manual", headers });
  assert.equal(toProvider.status, 303, await toProvider.clone().text());
  assert.ok(toProvider.headers.get("location").startsWith(`${provider.url}/authorize?`));
  const setCookie = toProvider.headers.get("set-cookie");
  const fromProvider = await fetch(toProvider.headers.get("location"), { redirect: "manual" });
  const callback = fromProvider.headers.get("location").replace(publicUrl, finishOn.url);
  return { callback, setCookie, cookie: setCookie?.split(";")[0], storage };
}

// The whole of it: the callback in the same browser, and back at the app's loopback address, whose
// query is the answer.
async function providerSignIn(startOn, finishOn = startOn) {
  const { callback, cookie, storage } = await toCallback(startOn, finishOn);
  const toApp = await fetch(callback, { redirect: "manual", headers: { Cookie: cookie } });
  assert.equal(toApp.status, 303, await toApp.clone().text());
  const back = new URL(toApp.headers.get("location"));
  assert.equal(back.origin, appRedirect);
  const { client: finisher } = authClient(finishOn, storage);
  return { back, client: finisher };
}

test("sign-in through the provider completes; a wrong aud, a wrong nonce, a bad signature or an expired token is refused", async () => {
  const [server] = servers;
  const { back, client } = await providerSignIn(server);
  const exchanged = await client.auth.exchangeCodeForSession(back.searchParams.get("code"));
  assert.equal(exchanged.error, null);
  assert.equal(exchanged.data.session.user.email, "ada@example.com");
  assert.equal(exchanged.data.session.user.user_metadata.full_name, "Ada Lovelace");
  assert.equal((await client.from("messages").select("id")).error, null);

  const stranger = generateKeyPairSync("rsa", { modulusLength: 2048 }).privateKey;
  const cases = [
    ["wrong aud", (claims) => ({ ...claims, aud: "another-app" }), undefined, /\(aud\)/],
    ["wrong nonce", (claims) => ({ ...claims, nonce: "a-nonce-of-another-sign-in" }), undefined, /\(nonce\)/],
    ["bad signature", (claims) => claims, stranger, /signature/],
    ["expired", (claims) => ({ ...claims, exp: claims.iat - 3600 }), undefined, /expired/],
  ];
  const key = provider.key;
  try {
    for (const [name, shape, signer, reason] of cases) {
      provider.shape = shape;
      provider.key = signer ?? key;
      provider.identity = { email: `${name.replaceAll(" ", ".")}@example.com`, name };
      const refused = await providerSignIn(server);
      assert.equal(refused.back.searchParams.get("code"), null, name);
      assert.equal(refused.back.searchParams.get("error"), "access_denied", name);
      assert.match(refused.back.searchParams.get("error_description"), reason, name);
      assert.deepEqual(server.query(`SELECT id FROM users WHERE email = '${provider.identity.email}'`), [], name);
    }
  } finally {
    provider.shape = (claims) => claims;
    provider.key = key;
    provider.identity = { email: "ada@example.com", name: "Ada Lovelace" };
  }
});

// Runs `steps` with the provider changed as `changes` says, and puts it back after.
async function withProvider(changes, steps) {
  const { identity, shape, shapeUserInfo, key } = provider;
  Object.assign(provider, changes);
  try {
    return await steps();
  } finally {
    Object.assign(provider, { identity, shape, shapeUserInfo, key });
  }
}

// A sign-in the server refuses: the app gets access_denied with `reason`, and no code.
async function refusedSignIn(server, reason, name) {
  const { back } = await providerSignIn(server);
  assert.equal(back.searchParams.get("code"), null, name);
  assert.equal(back.searchParams.get("error"), "access_denied", name);
  assert.match(back.searchParams.get("error_description"), reason, name);
}

async function signedInUser(server) {
  const { back, client } = await providerSignIn(server);
  const exchanged = await client.auth.exchangeCodeForSession(back.searchParams.get("code"));
  assert.equal(exchanged.error, null, back.href);
  return exchanged.data.session.user;
}

const withoutVerified = ({ email_verified, ...claims }) => claims;

test("only an address the provider says it verified signs in, and the provider's user, not the address, finds the account", async () => {
  const [server] = servers;
  const unverified = [
    ["email_verified absent", withoutVerified, /did not say that it has verified the address unsure@example\.com/],
    ["email_verified false", (claims) => ({ ...claims, email_verified: false }), /has not verified the address/],
    ["email_verified \"false\"", (claims) => ({ ...claims, email_verified: "false" }), /has not verified the address/],
  ];
  for (const [name, shape, reason] of unverified) {
    await withProvider({ identity: { email: "unsure@example.com", name }, shape, shapeUserInfo: shape }, () => refusedSignIn(server, reason, name));
  }
  assert.deepEqual(server.query("SELECT id FROM users WHERE email = 'unsure@example.com'"), []);

  const victim = await withProvider({ identity: { sub: "victim-1", email: "victim@example.com", name: "Victim" } }, () => signedInUser(server));
  const takeovers = [
    ["another user of the provider, the address in capitals", { sub: "attacker-1", email: "VICTIM@example.com", name: "Mallory" }],
    ["another user of the provider, the same address", { sub: "attacker-2", email: "victim@example.com", name: "Mallory" }],
  ];
  for (const [name, identity] of takeovers) {
    await withProvider({ identity }, () => refusedSignIn(server, /signs in with another account at the sign-in provider/, name));
  }
  assert.deepEqual(server.query("SELECT full_name FROM users WHERE lower(email) = 'victim@example.com'"), [{ full_name: "Victim" }]);

  // The same user with a new address at the provider is still signed in to their own account.
  const moved = await withProvider({ identity: { sub: "victim-1", email: "victim@new.example.com", name: "Victim" } }, () => signedInUser(server));
  assert.equal(moved.id, victim.id);
  assert.equal(moved.email, "victim@example.com");
});

test("claims the ID token lacks are read from the provider's UserInfo endpoint, for the same user only", async () => {
  const [server] = servers;
  // As a provider in its default setup answers: the profile only at UserInfo.
  const bare = ({ iss, aud, sub, nonce, iat, exp }) => ({ iss, aud, sub, nonce, iat, exp });
  const asked = provider.userInfoAsked;
  const user = await withProvider({ identity: { email: "info@example.com", name: "Info Only" }, shape: bare }, () => signedInUser(server));
  assert.equal(user.email, "info@example.com");
  assert.equal(user.user_metadata.full_name, "Info Only");
  assert.equal(provider.userInfoAsked, asked + 1);

  const refusals = [
    ["an answer about another user", (claims) => ({ ...claims, sub: "someone-else" }), /UserInfo endpoint answered for another user \(sub\)/],
    ["no email_verified there either", withoutVerified, /no email_verified claim in the ID token, nor at its UserInfo endpoint/],
    ["no address there either", ({ email, ...claims }) => claims, /gave no e-mail address \(not in the ID token, nor at its UserInfo endpoint\)/],
    ["UserInfo refuses the token", () => undefined, /UserInfo could not tell: .*answered HTTP 401/],
  ];
  for (const [name, shapeUserInfo, reason] of refusals) {
    await withProvider({ identity: { email: "info-refused@example.com", name }, shape: bare, shapeUserInfo }, () => refusedSignIn(server, reason, name));
  }
  assert.deepEqual(server.query("SELECT id FROM users WHERE email = 'info-refused@example.com'"), []);

  // A token that says everything needs no second request.
  const before = provider.userInfoAsked;
  await withProvider({ identity: { email: "complete@example.com", name: "Complete" } }, () => signedInUser(server));
  assert.equal(provider.userInfoAsked, before);
});

test("a sign-in begun on one shared server finishes on the other; a callback is good once", async () => {
  const [a, b] = servers;
  provider.identity = { email: "roaming@example.com", name: "Roaming" };
  const { back, client } = await providerSignIn(a, b);
  const exchanged = await client.auth.exchangeCodeForSession(back.searchParams.get("code"));
  assert.equal(exchanged.error, null);
  assert.equal(exchanged.data.session.user.email, "roaming@example.com");
  provider.identity = { email: "ada@example.com", name: "Ada Lovelace" };

  const { callback, cookie } = await toCallback(a, b);
  assert.equal((await fetch(callback, { redirect: "manual", headers: { Cookie: cookie } })).status, 303);
  const replayed = await fetch(callback, { redirect: "manual", headers: { Cookie: cookie } });
  assert.equal(replayed.status, 400);
  assert.match(await replayed.text(), /expired or was finished already/);
});

test("the callback finishes only in the browser that began the sign-in", async () => {
  const [a, b] = servers;
  const { callback, setCookie, cookie } = await toCallback(a, b);
  assert.match(setCookie, /^quorvel_sign_in=[\w-]+; Path=\/auth\/v1; Max-Age=600; HttpOnly; SameSite=Lax; Secure$/);
  const { cookie: anotherBrowsers } = await toCallback(a);
  const strangers = [
    ["no cookie", {}],
    ["another sign-in's cookie", { Cookie: anotherBrowsers }],
    ["a made-up cookie", { Cookie: "quorvel_sign_in=bm90LXRoZS1zdGF0ZS1kaWdlc3Q" }],
  ];
  for (const [name, headers] of strangers) {
    const answer = await fetch(callback, { redirect: "manual", headers });
    assert.equal(answer.status, 400, name);
    assert.match(await answer.text(), /not begun in this browser/, name);
  }
  // The strangers' attempts did not use the sign-in up.
  const finished = await fetch(callback, { redirect: "manual", headers: { Cookie: `other=1; ${cookie}` } });
  assert.equal(finished.status, 303);
  assert.ok(new URL(finished.headers.get("location")).searchParams.get("code"));
  assert.match(finished.headers.get("set-cookie"), /^quorvel_sign_in=; Path=\/auth\/v1; Max-Age=0;/);
});

test("the magic link arrives by mail, never in the log; /dev/outbox and the local sign-in page are off", async () => {
  const [server] = servers;
  const count = mail.mails.length + 1;
  const sent = await fetch(`${server.url}/api/auth/otp`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Forwarded-For": "203.0.113.1" },
    body: JSON.stringify({ email: "grace@example.com", redirect_to: "http://localhost:5151" }),
  });
  assert.equal(sent.status, 200, server.output());
  const delivered = await mail.nextMail(count);
  assert.equal(delivered.from, "quorvel@example.com");
  assert.deepEqual(delivered.to, ["grace@example.com"]);
  assert.match(delivered.data, /^Subject: Sign in to Quorvel\r$/m);
  assert.deepEqual(mail.logins.at(-1), { user: "quorvel", password: smtpPassword });
  const link = /\S+\/auth\/v1\/verify\?\S+/.exec(delivered.data)[0];
  assert.ok(link.startsWith(`${publicUrl}/auth/v1/verify?`), link);
  const opened = await fetch(link.replace(publicUrl, server.url), { redirect: "manual" });
  assert.equal(opened.status, 303);
  assert.match(opened.headers.get("location"), /^http:\/\/localhost:5151#access_token=/);

  for (const [method, route] of [["GET", "/dev/outbox"], ["GET", "/dev/outbox.json"], ["POST", "/auth/v1/authorize"]]) {
    assert.equal((await fetch(`${server.url}${route}`, { method })).status, 404, route);
  }
  assert.deepEqual(server.query("SELECT link FROM outbox"), []);
  const log = server.output();
  for (const kept of [link.split("token=")[1].split("&")[0], smtpPassword, clientSecret, secret]) assert.equal(log.includes(kept), false);
  assert.match(log, /Google sign-in through http:\/\/127\.0\.0\.1:\d+; magic links mailed from quorvel@example\.com/);
});

test("CORS grants only the named origins on a shared server; the local server only the app's page", async () => {
  const cases = [
    [servers[0], allowedOrigin, allowedOrigin],
    [servers[0], "https://evil.example.com", null],
    [servers[0], undefined, null],
    [local, "https://evil.example.com", null],
    [local, "quorvel://localhost", "quorvel://localhost"],
  ];
  for (const [server, origin, granted] of cases) {
    const headers = origin ? { Origin: origin } : {};
    const preflight = await fetch(`${server.url}/rest/v1/messages`, {
      method: "OPTIONS",
      headers: { ...headers, "Access-Control-Request-Method": "GET", "Access-Control-Request-Headers": "authorization, apikey" },
    });
    const plain = await fetch(`${server.url}/rest/v1/messages`, { headers: { ...headers, apikey: server.anonKey } });
    for (const answer of [preflight, plain]) {
      assert.equal(answer.headers.get("access-control-allow-origin"), granted, `${server.url} ${origin}`);
    }
    assert.equal(preflight.headers.has("access-control-allow-headers"), granted !== null, `${server.url} ${origin}`);
  }
});

test("three magic links per address a minute and 30 sign-in attempts per client, counted over both servers", async () => {
  const otp = (server, email, client) =>
    fetch(`${server.url}/api/auth/otp`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Forwarded-For": client },
      body: JSON.stringify({ email, redirect_to: "http://localhost:5151" }),
    }).then((answer) => answer.status);
  const perAddress = [];
  for (let i = 0; i < 5; i++) perAddress.push(await otp(servers[i % 2], i % 2 ? "Limited@Example.com" : "limited@example.com", `198.51.100.${i}`));
  assert.deepEqual(perAddress, [200, 200, 200, 429, 429]);
  assert.equal(await otp(servers[0], "unlimited@example.com", "198.51.100.9"), 200);

  const authorize = async (server, client) => {
    const { data } = await authClient(server).client.auth.signInWithOAuth({
      provider: "google",
      options: { redirectTo: appRedirect, skipBrowserRedirect: true },
    });
    const answer = await fetch(data.url, { redirect: "manual", headers: { "X-Forwarded-For": client } });
    return answer.status;
  };
  const perClient = [];
  for (let i = 0; i < 32; i++) perClient.push(await authorize(servers[i % 2], "192.0.2.50"));
  assert.deepEqual(perClient, [...Array(30).fill(303), 429, 429]);
  assert.equal(await authorize(servers[1], "192.0.2.51"), 303);
  const refused = await fetch(`${servers[0].url}/api/auth/otp`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Forwarded-For": "192.0.2.50" },
    body: JSON.stringify({ email: "someone.else@example.com", redirect_to: "http://localhost:5151" }),
  });
  assert.equal(refused.status, 429);
  assert.match((await refused.json()).error, /Too many sign-in attempts/);
});

test("a shared server without a provider or a mail server starts, says so, and answers those sign-ins with clear errors", async () => {
  const bare = await startServer({ args: ["--shared"], env: { QUORVEL_SERVER_JWT_SECRET: secret } });
  try {
    assert.match(bare.output(), /Google sign-in is off \(no --oidc-issuer and --oidc-client-id\); magic links are off/);
    const { data } = await authClient(bare).client.auth.signInWithOAuth({
      provider: "google",
      options: { redirectTo: appRedirect, skipBrowserRedirect: true },
    });
    const authorize = await fetch(data.url, { redirect: "manual" });
    assert.equal(authorize.status, 503);
    assert.match(await authorize.text(), /Google sign-in is off on this server/);
    const otp = await fetch(`${bare.url}/api/auth/otp`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: "grace@example.com", redirect_to: "http://localhost:5151" }),
    });
    assert.equal(otp.status, 503);
    assert.match((await otp.json()).error, /Magic links are off on this server/);
  } finally {
    await bare.stop();
  }
});

test("the local sign-in form refuses a post without its token or without the cookie its page set", async () => {
  const { client } = authClient(local);
  const { data } = await client.auth.signInWithOAuth({ provider: "google", options: { redirectTo: appRedirect, skipBrowserRedirect: true } });
  const page = await fetch(withSignInTicket(data.url));
  const cookie = page.headers.get("set-cookie").split(";")[0];
  assert.match(page.headers.get("set-cookie"), /HttpOnly; SameSite=Strict/);
  const html = await page.text();
  const fields = Object.fromEntries([...html.matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)"/g)].map(([, name, value]) => [name, value.replaceAll("&amp;", "&")]));
  assert.ok(fields.csrf_token);
  const post = (form, headers) =>
    fetch(`${local.url}/auth/v1/authorize`, {
      method: "POST",
      body: new URLSearchParams({ ...fields, email: "mallory@example.com", full_name: "Mallory", ...form }),
      headers,
      redirect: "manual",
    });
  const cases = [
    ["as another site's form posts it", { csrf_token: "" }, {}, 403],
    ["token without its cookie", {}, {}, 403],
    ["cookie without the token", { csrf_token: "" }, { Cookie: cookie }, 403],
    ["another cookie's token", {}, { Cookie: "quorvel_form=c29tZS1vdGhlci1jb29raWUtdmFsdWU" }, 403],
    ["from its own page", {}, { Cookie: cookie }, 303],
  ];
  for (const [name, form, headers, status] of cases) {
    const answer = await post(form, headers);
    assert.equal(answer.status, status, name);
    if (status === 403) assert.match(await answer.text(), /not sent from this server/, name);
  }
  assert.equal(local.query("SELECT email FROM users WHERE email = 'mallory@example.com'").length, 1);
});

test("the data service refuses the token of an ended session, a token without exp and one not valid yet", async () => {
  const { client, session } = await signIn(local, { email: "leaving@example.com" });
  const messages = (token) =>
    fetch(`${local.url}/rest/v1/messages?select=id`, { headers: { apikey: local.anonKey, Authorization: `Bearer ${token}` } });
  assert.equal((await messages(session.access_token)).status, 200);

  const claims = JSON.parse(Buffer.from(session.access_token.split(".")[1], "base64url").toString());
  const signed = (changed) => {
    const input = `${base64url(JSON.stringify({ alg: "HS256", typ: "JWT" }))}.${base64url(JSON.stringify(changed))}`;
    return `${input}.${createHmac("sha256", secret).update(input).digest("base64url")}`;
  };
  const { exp, ...withoutExp } = claims;
  assert.ok(exp);
  const now = Math.floor(Date.now() / 1000);
  for (const [name, token] of [
    ["no exp", signed(withoutExp)],
    ["nbf ahead", signed({ ...claims, nbf: now + 600 })],
  ]) {
    const answer = await messages(token);
    assert.equal(answer.status, 401, name);
    assert.equal((await answer.json()).code, "PGRST301", name);
  }
  assert.equal((await messages(signed({ ...claims, nbf: now - 5 }))).status, 200);

  assert.equal((await client.auth.signOut()).error, null);
  const ended = await messages(session.access_token);
  assert.equal(ended.status, 401);
  assert.match((await ended.json()).message, /session has ended/);
});
