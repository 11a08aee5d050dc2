// Sign-in and history through the real supabase-js client, against the local server over HTTP.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { apiHeaders, authClient, chooseAccount, generate, readOutbox, signIn, startServer, withSignInTicket } from "../support/stand-in.mjs";

let server;

before(async () => {
  server = await startServer();
});

after(async () => {
  await server?.stop();
});

function claims(jwt) {
  return JSON.parse(Buffer.from(jwt.split(".")[1], "base64url").toString());
}

test("PKCE sign-in: authorize page, code exchange, session, renewal, history, sign-out", async () => {
  const { client, storage } = authClient(server);
  const { data, error } = await client.auth.signInWithOAuth({
    provider: "google",
    options: { redirectTo: "http://localhost:4321", scopes: "profile email", skipBrowserRedirect: true },
  });
  assert.equal(error, null);
  const authorize = new URL(data.url);
  assert.equal(authorize.pathname, "/auth/v1/authorize");
  assert.equal(authorize.searchParams.get("code_challenge_method"), "s256");

  const page = await (await fetch(withSignInTicket(data.url))).text();
  assert.match(page, /Local development sign-in/);

  const answer = await chooseAccount(data.url, {
    email: "ada@example.com",
    full_name: "Ada Lovelace",
    avatar_url: "https://example.com/ada.png",
  });
  assert.equal(answer.status, 303);
  const back = new URL(answer.headers.get("location"));
  assert.equal(back.origin, "http://localhost:4321");
  const code = back.searchParams.get("code");
  assert.ok(code);

  const exchanged = await client.auth.exchangeCodeForSession(code);
  assert.equal(exchanged.error, null);
  const session = exchanged.data.session;
  assert.equal(session.token_type, "bearer");
  assert.equal(session.user.email, "ada@example.com");
  assert.deepEqual(
    [session.user.user_metadata.full_name, session.user.user_metadata.avatar_url],
    ["Ada Lovelace", "https://example.com/ada.png"],
  );
  assert.equal(storage.has("CustomApp-code-verifier"), false);
  const tokenClaims = claims(session.access_token);
  assert.equal(tokenClaims.role, "authenticated");
  assert.equal(tokenClaims.sub, session.user.id);
  assert.equal(tokenClaims.email, "ada@example.com");
  assert.equal(tokenClaims.exp, session.expires_at);
  assert.ok(session.expires_at > Date.now() / 1000 + 3000);

  const stored = await client.auth.getSession();
  assert.equal(stored.data.session.access_token, session.access_token);
  assert.equal(JSON.parse(storage.get("CustomApp")).refresh_token, session.refresh_token);
  const user = await client.auth.getUser();
  assert.equal(user.data.user.id, session.user.id);

  const renewed = await client.auth.refreshSession();
  assert.equal(renewed.error, null);
  assert.notEqual(renewed.data.session.refresh_token, session.refresh_token);
  assert.equal(renewed.data.session.user.id, session.user.id);

  const empty = await client.from("messages").select("id, tokens_used");
  assert.deepEqual(empty, { ...empty, error: null, data: [] });
  const written = await generate(server, renewed.data.session, { message: "Hey, I think we should meet.", style: "professional", fact_check: false });
  assert.equal(written.status, 200);
  const history = await client.from("messages").select("id, tokens_used");
  assert.equal(history.error, null);
  assert.equal(history.data.length, 1);
  assert.deepEqual(Object.keys(history.data[0]), ["id", "tokens_used"]);
  assert.ok(history.data[0].tokens_used > 0);

  const signedOut = await client.auth.signOut();
  assert.equal(signedOut.error, null);
  assert.equal(storage.has("CustomApp"), false);
  // Sign-out is global: the old tokens no longer renew and no longer reach the product API.
  const { client: other } = authClient(server);
  const stale = await other.auth.refreshSession({ refresh_token: renewed.data.session.refresh_token });
  assert.match(stale.error.message, /Session Expired/);
  const usage = await fetch(`${server.url}/api/account/usage`, { headers: apiHeaders(renewed.data.session) });
  assert.equal(usage.status, 401);
});

test("magic link: the mail's link comes back with both tokens and sets the session", async () => {
  const sent = await fetch(`${server.url}/api/auth/otp`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "grace@example.com", redirect_to: "http://localhost:5151" }),
  });
  assert.equal(sent.status, 200);
  await sent.json();
  const outbox = await readOutbox(server);
  assert.equal(outbox[0].to, "grace@example.com");
  assert.ok(!Number.isNaN(Date.parse(outbox[0].sent_at)));
  assert.match(server.output(), /mail to grace@example\.com/);

  const opened = await fetch(outbox[0].link, { redirect: "manual" });
  assert.equal(opened.status, 303);
  const location = new URL(opened.headers.get("location"));
  assert.equal(`${location.origin}${location.search}`, "http://localhost:5151");
  const fragment = new URLSearchParams(location.hash.slice(1));
  assert.deepEqual([...fragment.keys()], ["access_token", "refresh_token", "expires_in", "expires_at", "token_type", "type"]);
  assert.equal(fragment.get("type"), "magiclink");

  const { client } = authClient(server);
  const set = await client.auth.setSession({
    access_token: fragment.get("access_token"),
    refresh_token: fragment.get("refresh_token"),
  });
  assert.equal(set.error, null);
  assert.equal(set.data.session.user.email, "grace@example.com");

  // The link is good once; a second visit comes back with an error and no tokens.
  const again = await fetch(outbox[0].link, { redirect: "manual" });
  const refused = new URLSearchParams(new URL(again.headers.get("location")).hash.slice(1));
  assert.equal(refused.get("error_code"), "otp_expired");
  assert.equal(refused.has("access_token"), false);
});

test("refused: a used code, a wrong verifier, a reused refresh token, a foreign redirect", async () => {
  const { client, storage } = authClient(server);
  const start = async () => {
    const { data } = await client.auth.signInWithOAuth({
      provider: "google",
      options: { redirectTo: "http://127.0.0.1:4000/done", skipBrowserRedirect: true },
    });
    const answer = await chooseAccount(data.url, { email: "lin@example.com", full_name: "Lin" });
    return new URL(answer.headers.get("location")).searchParams.get("code");
  };

  const used = await start();
  assert.equal((await client.auth.exchangeCodeForSession(used)).error, null);
  await start(); // a fresh verifier, so only the server can refuse the old code
  const reuse = await client.auth.exchangeCodeForSession(used);
  assert.equal(reuse.error.message, "invalid flow state, no valid flow state found");

  const code = await start();
  storage.set("CustomApp-code-verifier", JSON.stringify("x".repeat(56)));
  const wrong = await client.auth.exchangeCodeForSession(code);
  assert.equal(wrong.error.message, "code challenge does not match previously saved code verifier");

  const { session } = await signIn(server, { email: "lin@example.com" });
  const first = await client.auth.refreshSession({ refresh_token: session.refresh_token });
  assert.equal(first.error, null);
  const second = await client.auth.refreshSession({ refresh_token: session.refresh_token });
  assert.equal(second.error.message, "Invalid Refresh Token: Already Used");

  const { data } = await client.auth.signInWithOAuth({
    provider: "google",
    options: { redirectTo: "https://attacker.example/steal", skipBrowserRedirect: true },
  });
  assert.equal((await fetch(data.url)).status, 400);
  const otp = await fetch(`${server.url}/api/auth/otp`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "lin@example.com", redirect_to: "https://attacker.example/steal" }),
  });
  assert.equal(otp.status, 400);
});

test("one user never sees another's rows; a bad token is refused in the data service's shape", async () => {
  const ada = await signIn(server, { email: "ada.rows@example.com" });
  const bob = await signIn(server, { email: "bob.rows@example.com" });
  for (const [who, count] of [[ada, 2], [bob, 3]]) {
    for (let i = 0; i < count; i++) {
      const answer = await generate(server, who.session, { message: `Note ${i} from me.`, style: "casual", fact_check: false });
      assert.equal(answer.status, 200);
    }
  }
  const adaRows = (await ada.client.from("messages").select("id, tokens_used")).data;
  const bobRows = (await bob.client.from("messages").select("id, tokens_used")).data;
  assert.equal(adaRows.length, 2);
  assert.equal(bobRows.length, 3);
  const adaIds = new Set(adaRows.map((row) => row.id));
  assert.ok(bobRows.every((row) => !adaIds.has(row.id)));

  const anonymous = await authClient(server).client.from("messages").select("id, tokens_used");
  assert.deepEqual(anonymous.data, []);

  // Another first character of the signature: every one of its bits counts (the last one
  // carries padding bits, so changing the end could leave the signature as it was).
  const token = ada.session.access_token;
  const signatureStart = token.lastIndexOf(".") + 1;
  const changed = token[signatureStart] === "A" ? "B" : "A";
  const forgedToken = `${token.slice(0, signatureStart)}${changed}${token.slice(signatureStart + 1)}`;
  const forged = await fetch(`${server.url}/rest/v1/messages?select=id,tokens_used`, {
    headers: { apikey: server.anonKey, Authorization: `Bearer ${forgedToken}` },
  });
  assert.equal(forged.status, 401);
  const body = await forged.json();
  assert.equal(body.code, "PGRST301");
  assert.equal(typeof body.message, "string");
  const missing = await fetch(`${server.url}/rest/v1/messages?select=id`, { headers: { apikey: server.anonKey } });
  assert.equal(missing.status, 401);
  const unknown = await ada.client.from("messages").select("id, secret");
  assert.equal(unknown.error.message, "column messages.secret does not exist");
});

test("every auth and data request needs the anonymous key", async () => {
  const cases = [
    [{}, "No API key found in request"],
    [{ apikey: "not-a-jwt" }, "Invalid API key"],
    // Signed well, but with another secret.
    [{ apikey: "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJyb2xlIjoiYW5vbiJ9.dGVzdA" }, "Invalid API key"],
    // A header whose "alg" is not a text is as wrong as any other, never a server error.
    ...[null, 256, true, ["HS256"], { name: "HS256" }].map((alg) => [
      { apikey: `${Buffer.from(JSON.stringify({ alg })).toString("base64url")}.e30.c2ln` },
      "Invalid API key",
    ]),
  ];
  for (const [headers, message] of cases) {
    for (const path of ["/auth/v1/user", "/rest/v1/messages?select=id"]) {
      const answer = await fetch(`${server.url}${path}`, { headers });
      assert.equal(answer.status, 401, path);
      assert.equal((await answer.json()).message, message, path);
    }
  }
});

test("the server's log names requests but never a code, a token or a verifier", async () => {
  const { client, storage, session } = await signIn(server, { email: "quiet@example.com" });
  await client.auth.refreshSession();
  const log = server.output();
  assert.match(log, /POST \/auth\/v1\/token 200/);
  const renewed = JSON.parse(storage.get("CustomApp"));
  for (const secret of [session.access_token, session.refresh_token, renewed.refresh_token, renewed.access_token]) {
    assert.equal(log.includes(secret), false);
  }
  assert.doesNotMatch(log, /code=|code_verifier|refresh_token=/);
});
