// How sessions end over HTTP, seen through the real supabase-js client: a token naming another user's
// session reaches nothing, a refresh token used twice ends its session for both holders, a session
// outlives no lifetime, and each refusal is one the client takes as a sign-out rather than a fault.
import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import { after, before, test } from "node:test";
import { apiHeaders, authClient, signIn, startServer } from "../support/stand-in.mjs";

const secret = "sessions-test-secret-".padEnd(48, "x");
let server;

before(async () => {
  server = await startServer({ env: { QUORVEL_SERVER_JWT_SECRET: secret } });
});

after(() => server?.stop());

const claims = (jwt) => JSON.parse(Buffer.from(jwt.split(".")[1], "base64url").toString());

// A token signed with the server's own secret, as one that leaked would be.
function signed(payload) {
  const encode = (value) => Buffer.from(JSON.stringify(value)).toString("base64url");
  const unsigned = `${encode({ alg: "HS256", typ: "JWT" })}.${encode(payload)}`;
  return `${unsigned}.${createHmac("sha256", secret).update(unsigned).digest("base64url")}`;
}

// What each service makes of an access token: the auth service's user, the data service's rows and
// the product API's usage, as statuses.
async function reach(accessToken, refreshToken) {
  const auth = await fetch(`${server.url}/auth/v1/user`, { headers: { apikey: server.anonKey, Authorization: `Bearer ${accessToken}` } });
  const rows = await fetch(`${server.url}/rest/v1/messages?select=id`, { headers: { apikey: server.anonKey, Authorization: `Bearer ${accessToken}` } });
  const usage = await fetch(`${server.url}/api/account/usage`, {
    headers: apiHeaders({ access_token: accessToken, refresh_token: refreshToken }),
  });
  return { auth: auth.status, rows: rows.status, usage: usage.status };
}

// The client's stored session as after a night asleep: its access token has expired.
function expireStoredToken(storage) {
  const stored = JSON.parse(storage.get("CustomApp"));
  storage.set("CustomApp", JSON.stringify({ ...stored, expires_at: Math.floor(Date.now() / 1000) - 60 }));
}

// The session the client hands out once it has tried to renew it: none when it signed out.
async function sessionAfterRenewal(client) {
  const events = [];
  const { data } = client.auth.onAuthStateChange((event) => events.push(event));
  const { data: loaded } = await client.auth.getSession();
  data.subscription.unsubscribe();
  return { session: loaded.session, events };
}

test("a token that names another user's session reaches nothing", async () => {
  const ada = await signIn(server, { email: "ada.sessions@example.com" });
  const bob = await signIn(server, { email: "bob.sessions@example.com" });
  assert.deepEqual(await reach(ada.session.access_token, ada.session.refresh_token), { auth: 200, rows: 200, usage: 200 });

  const bobsSession = claims(bob.session.access_token).session_id;
  const crossed = signed({ ...claims(ada.session.access_token), session_id: bobsSession });
  assert.deepEqual(await reach(crossed, ada.session.refresh_token), { auth: 403, rows: 401, usage: 401 });
  const body = await (await fetch(`${server.url}/auth/v1/user`, { headers: { apikey: server.anonKey, Authorization: `Bearer ${crossed}` } })).json();
  assert.equal(body.error_code, "session_not_found");
  // Nor can it sign Bob out.
  const logout = await fetch(`${server.url}/auth/v1/logout?scope=local`, {
    method: "POST",
    headers: { apikey: server.anonKey, Authorization: `Bearer ${crossed}` },
  });
  assert.equal(logout.status, 403);
  assert.deepEqual(await reach(bob.session.access_token, bob.session.refresh_token), { auth: 200, rows: 200, usage: 200 });
});

test("a refresh token used twice ends its session for both holders, and the client signs out", async () => {
  const victim = await signIn(server, { email: "grace.sessions@example.com" });
  const { client: thief } = authClient(server);
  const taken = await thief.auth.refreshSession({ refresh_token: victim.session.refresh_token });
  assert.equal(taken.error, null);

  expireStoredToken(victim.storage);
  const { session, events } = await sessionAfterRenewal(victim.client);
  assert.equal(session, null);
  assert.deepEqual(events.filter((event) => event === "SIGNED_OUT"), ["SIGNED_OUT"]);
  assert.equal(victim.storage.has("CustomApp"), false);

  // The refusal the client saw: a 400 in the auth service's shape, never a retryable server fault.
  const again = await fetch(`${server.url}/auth/v1/token?grant_type=refresh_token`, {
    method: "POST",
    headers: { apikey: server.anonKey, "Content-Type": "application/json" },
    body: JSON.stringify({ refresh_token: victim.session.refresh_token }),
  });
  assert.equal(again.status, 400);
  const refusal = await again.json();
  assert.deepEqual([refusal.error_code, refusal.msg], ["refresh_token_already_used", "Invalid Refresh Token: Already Used"]);

  // The other hand holds nothing any more: not its access token, not its newer refresh token.
  const held = taken.data.session;
  assert.deepEqual(await reach(held.access_token, held.refresh_token), { auth: 403, rows: 401, usage: 401 });
  const renewed = await thief.auth.refreshSession();
  assert.equal(renewed.error.status, 400);
  assert.equal(renewed.error.code, "session_expired");
});

test("a session lasts its lifetime however often it is renewed, then the client signs out", async () => {
  const user = await signIn(server, { email: "lin.sessions@example.com" });
  assert.equal((await user.client.auth.refreshSession()).error, null);
  const sessionId = claims(user.session.access_token).session_id;
  // Thirty days on from the sign-in, as the build's default lifetime is.
  server.execute(`UPDATE sessions SET created_at = created_at - ${30 * 86400} WHERE id = '${sessionId}'`);

  const { access_token: accessToken, refresh_token: refreshToken } = JSON.parse(user.storage.get("CustomApp"));
  assert.deepEqual(await reach(accessToken, refreshToken), { auth: 403, rows: 401, usage: 401 });
  expireStoredToken(user.storage);
  const { session, events } = await sessionAfterRenewal(user.client);
  assert.equal(session, null);
  assert.ok(events.includes("SIGNED_OUT"));
});
