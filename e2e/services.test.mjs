// The host services the page calls through the bridge: the key-value store survives a
// restart, and the sign-in listener hands a browser's address back to the page.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";
import { startDesktop } from "./support/desktop.mjs";

let desktop;

before(async () => {
  desktop = await startDesktop();
});

after(async () => {
  await desktop?.stop();
});

async function open() {
  const page = await desktop.launch();
  await page.waitFor(`document.readyState === "complete" && window.__QUORVEL__`);
  return page;
}

test("a saved store value is there after a restart, in main.data", async () => {
  const value = { state: { message: "Grüße ✓", count: 3 }, version: 1 };
  const first = await open();
  assert.deepEqual(await first.invoke("store|set", { path: "main.data", key: "quorvel-settings", value }), {
    ok: true,
    value: null,
  });
  assert.deepEqual(await first.invoke("store|save", { path: "main.data" }), { ok: true, value: null });
  const refused = await first.invoke("store|save", { path: "../escape.data" });
  assert.equal(refused.ok, false);
  await first.delete();

  const file = path.join(desktop.env.XDG_DATA_HOME, "dev.quorvel.Quorvel", "main.data");
  assert.equal(readFileSync(file, "utf8"), `{"quorvel-settings":${JSON.stringify(value)}}`);

  const second = await open();
  assert.deepEqual(await second.invoke("store|get", { path: "main.data", key: "quorvel-settings" }), {
    ok: true,
    value,
  });
  await second.delete();
});

// What the callback page's script does: fetch /cb with the full address in "Full-Url".
function sendFullUrl(port, fullUrl) {
  return new Promise((resolve) => {
    const request = http.get(
      { host: "127.0.0.1", port, path: "/cb", agent: false, headers: { Host: `localhost:${port}`, "Full-Url": fullUrl } },
      (response) => resolve(`answered ${response.statusCode}`),
    );
    request.on("error", (error) => resolve(`closed: ${error.code ?? error.message}`));
    request.setTimeout(5000, () => request.destroy(new Error("timeout")));
  });
}

test("a redirect to the sign-in listener reaches the page as oauth://url", async () => {
  const page = await open();
  await page.execute(`window.__urls = [];
    window.__QUORVEL__.listen("oauth://url", (event) => window.__urls.push(event.payload));`);
  const started = await page.invoke("oauth|start", {});
  assert.equal(started.ok, true, JSON.stringify(started));
  const port = started.value;

  // The browser's first request gets the page that sends the address back.
  const pageText = await new Promise((resolve, reject) => {
    http
      .get({ host: "127.0.0.1", port, path: "/?code=1", agent: false, headers: { Host: `localhost:${port}` } }, (response) => {
        let body = "";
        response.on("data", (chunk) => (body += chunk));
        response.on("end", () => resolve(body));
      })
      .on("error", reject);
  });
  assert.match(pageText, new RegExp(`fetch\\("http://localhost:${port}/cb"`));

  const fullUrl = `http://localhost:${port}/#access_token=abc.def&refresh_token=r%C3%A9&type=bearer`;
  assert.match(await sendFullUrl(port, fullUrl), /^closed/);
  await page.waitFor(`window.__urls.length === 1`);
  assert.deepEqual(await page.execute(`return window.__urls;`), [fullUrl]);
  await page.delete();
});
