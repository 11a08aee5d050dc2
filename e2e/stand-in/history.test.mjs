// The history table as the history screen and the service's own client library read and delete it.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { apiHeaders, generate, signIn, startServer } from "../support/stand-in.mjs";

let server;
let ada;
let bob;
// Ada's messages, oldest first.
const messages = [
  "We ship 100% of it today.",
  "We ship 1000 of them today.",
  "Please rename snake_case names.",
  "Please rename snakeXcase names.",
  "It's done, said Grace.",
  'She said "hi" and left.',
  "Look in C:\\temp for it.",
  "Lists like a,b (c) are hard.",
];
const columns = "id, style, message, generated_text, created_at";

before(async () => {
  server = await startServer();
  ada = await signIn(server, { email: "ada.history@example.com" });
  bob = await signIn(server, { email: "bob.history@example.com" });
  for (let i = 0; i < 25; i++) {
    const message = messages[i] ?? `Plain note number ${i}.`;
    assert.equal((await generate(server, ada.session, { message, style: i % 2 ? "casual" : "business", fact_check: false })).status, 200);
  }
  // Bob's rows hold every word Ada searches for.
  for (const message of messages.slice(0, 3)) {
    assert.equal((await generate(server, bob.session, { message, style: "casual", fact_check: false })).status, 200);
  }
});

after(() => server?.stop());

function newestFirst(client) {
  return client.from("messages").select(columns).order("created_at", { ascending: false });
}

test("the history comes newest first, a page at a time, and holds only the user's own rows", async () => {
  const first = await newestFirst(ada.client).range(0, 19);
  const second = await newestFirst(ada.client).range(20, 39);
  assert.equal(first.error, null);
  assert.equal(first.data.length, 20);
  assert.equal(second.data.length, 5);
  const all = [...first.data, ...second.data];
  assert.deepEqual(Object.keys(all[0]), ["id", "style", "message", "generated_text", "created_at"]);
  assert.equal(all[0].message, "Plain note number 24.");
  assert.equal(all.at(-1).message, messages[0]);
  assert.equal(all.at(-1).style, "business");
  assert.ok(all.every((row) => typeof row.generated_text === "string" && row.generated_text.length > 0));
  // Rewrites of the same second keep their order too.
  const ids = all.map((row) => row.id);
  assert.deepEqual(ids, [...ids].sort((a, b) => b - a));
  const bobs = (await newestFirst(bob.client)).data;
  assert.equal(bobs.length, 3);
  assert.ok(bobs.every((row) => !ids.includes(row.id)));
});

test("a search matches either text without regard to case, with wildcards and quotes taken literally", async () => {
  // Each filter as the history screen writes it for the words in the first column.
  const cases = [
    ["100%", String.raw`"*100\\%*"`, [messages[0]]],
    ["snake_case", String.raw`"*snake\\_case*"`, [messages[2]]],
    ["it's", `"*it's*"`, [messages[4]]],
    ['"hi"', String.raw`"*\"hi\"*"`, [messages[5]]],
    ["C:\\temp", String.raw`"*C:\\\\temp*"`, [messages[6]]],
    ["a,b (c)", `"*a,b (c)*"`, [messages[7]]],
    ["SHIP", `"*SHIP*"`, [messages[1], messages[0]]],
    ["%", String.raw`"*\\%*"`, [messages[0]]],
    ["nothing like this", `"*nothing like this*"`, []],
  ];
  for (const [words, pattern, expected] of cases) {
    const found = await newestFirst(ada.client)
      .or(`message.ilike.${pattern},generated_text.ilike.${pattern}`)
      .range(0, 19);
    assert.equal(found.error, null, words);
    assert.deepEqual(
      found.data.map((row) => row.message),
      expected,
      words,
    );
  }
  // A filter the grammar cannot read is refused, not guessed at.
  const broken = await newestFirst(ada.client).or("message.ilike.*a)b*");
  assert.equal(broken.status, 400);
});

test("a user deletes only their own rows, and a deletion gives no message back to the plan", async () => {
  const usage = async (session) =>
    (await (await fetch(`${server.url}/api/account/usage`, { headers: apiHeaders(session) })).json()).used_messages;
  const totals = async (client) => (await client.from("messages").select("id, tokens_used")).data.length;
  const [latest, next] = (await newestFirst(ada.client).range(0, 1)).data;
  const usedBefore = await usage(ada.session);
  assert.equal(usedBefore, 25);

  // Bob cannot delete Ada's row; the answer does not tell him it exists.
  const bobs = await bob.client.from("messages").delete().eq("id", latest.id);
  assert.equal(bobs.error, null);
  assert.equal(bobs.status, 204);
  assert.equal(await totals(ada.client), 25);

  const deleted = await ada.client.from("messages").delete().eq("id", latest.id).select("id, message");
  assert.equal(deleted.error, null);
  assert.deepEqual(deleted.data, [{ id: latest.id, message: latest.message }]);
  const again = await ada.client.from("messages").delete().eq("id", latest.id);
  assert.equal(again.error, null);
  assert.equal(again.status, 204);
  assert.equal((await newestFirst(ada.client).range(0, 0)).data[0].id, next.id);
  assert.equal(await totals(ada.client), 24);
  assert.equal(await usage(ada.session), usedBefore);
  assert.equal(await totals(bob.client), 3);

  // Only one row at a time, named by its id.
  const everything = await fetch(`${server.url}/rest/v1/messages`, {
    method: "DELETE",
    headers: { apikey: server.anonKey, Authorization: `Bearer ${ada.session.access_token}` },
  });
  assert.equal(everything.status, 400);
  assert.equal(await totals(ada.client), 24);
  const anonymous = await fetch(`${server.url}/rest/v1/messages?id=eq.${next.id}`, {
    method: "DELETE",
    headers: { apikey: server.anonKey, Authorization: `Bearer ${server.anonKey}` },
  });
  assert.equal(anonymous.status, 204);
  assert.equal(await totals(ada.client), 24);
});

test("order lists and filters beyond a few are refused with a reason, and many distinct reads still answer", async () => {
  const read = (query) =>
    fetch(`${server.url}/rest/v1/messages?${query}`, {
      headers: { apikey: server.anonKey, Authorization: `Bearer ${ada.session.access_token}` },
    });
  const refused = [
    ["select=id&order=id,style.desc,message,created_at.asc,tokens_used", /at most 4 columns/],
    [`select=id&or=(${Array.from({ length: 7 }, (_, i) => `message.ilike.*${i}*`).join(",")})`, /at most 6 text filters/],
    [`select=id&${Array.from({ length: 7 }, (_, i) => `message=ilike.*${i}*`).join("&")}`, /at most 6 text filters/],
  ];
  for (const [query, reason] of refused) {
    const answer = await read(query);
    assert.equal(answer.status, 400, query);
    const body = await answer.json();
    assert.equal(body.code, "PGRST100");
    assert.match(body.message, reason);
  }

  // Every read below is a statement text of its own; old ones make room for new ones.
  const columnNames = ["id", "style", "message", "generated_text", "created_at", "tokens_used"];
  const expected = (await ada.client.from("messages").select("id").order("id", { ascending: false })).data.map((row) => row.id);
  assert.ok(expected.length > 20);
  for (let i = 0; i < 300; i++) {
    const terms = [1, 6, 36].map((step) => `${columnNames[Math.floor(i / step) % 6]}.${i < 216 ? "asc" : "desc"}`);
    const answer = await read(`select=id&order=id.desc,${terms.join(",")}`);
    assert.equal(answer.status, 200, terms.join(","));
    assert.deepEqual((await answer.json()).map((row) => row.id), expected, terms.join(","));
  }
});
