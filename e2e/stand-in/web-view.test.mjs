// The app's web view, at its own origin, reaches the local server: cross-origin answers and
// plain-HTTP loopback addresses are allowed there, as the client's calls need.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startDesktop } from "../support/desktop.mjs";
import { signIn, startServer } from "../support/stand-in.mjs";

let desktop;
let server;

before(async () => {
  server = await startServer();
  desktop = await startDesktop();
});

after(async () => {
  await desktop?.stop();
  await server?.stop();
});

test("the page calls the product API and the data service with the client's headers", async () => {
  const { session } = await signIn(server, { email: "webview@example.com" });
  const page = await desktop.launch();
  try {
    await page.waitFor(`document.readyState === "complete"`);
    const answers = await page.executeAsync(
      `const [base, anonKey, access, refresh, done] = arguments;
      const auth = { Authorization: "Bearer " + access, "Refresh-Token": refresh };
      Promise.all([
        fetch(base + "/api/account/usage", { headers: auth }).then(async (r) => [r.status, await r.json()]),
        fetch(base + "/api/account/report-issue", { method: "POST", headers: auth, body: JSON.stringify({ message: "From the window" }) })
          .then(async (r) => [r.status, await r.json()]),
        fetch(base + "/rest/v1/messages?select=id,tokens_used", { headers: { apikey: anonKey, Authorization: "Bearer " + access } })
          .then(async (r) => [r.status, await r.json()]),
      ]).then((results) => done({ origin: location.origin, results }), (error) => done({ error: String(error) }));`,
      [server.url, server.anonKey, session.access_token, session.refresh_token],
    );
    assert.equal(answers.error, undefined);
    assert.equal(answers.origin, "quorvel://localhost");
    assert.deepEqual(answers.results, [
      [200, { used_messages: 0, message_limit: 50, char_limit: 1000, subscription_name: "Free" }],
      [200, { ok: true }],
      [200, []],
    ]);
  } finally {
    await page.delete();
  }
});
