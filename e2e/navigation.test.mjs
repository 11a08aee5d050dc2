// Only our page is ever shown in the window. Links (middle-clicked, from the context menu, dropped
// on the window, opened in a new window) go to the system opener or nowhere; a page that is not
// ours, forced into the window the one way a driven run allows, gets neither the bridge nor an
// answer, even with the real page key, and none of the host's scripts.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";
import { appBinary, startDesktop } from "./support/desktop.mjs";
import {
  clickAt,
  eventually,
  recordingOpener,
  screenShown,
  setClipboard,
  settingsFile,
  sleep,
  visibleQuorvel,
} from "./support/journey.mjs";

const ours = /^quorvel:\/\/localhost\//;
const pageKey = randomBytes(16).toString("hex");
let desktop;
let page;
let opener;
let site;

// Someone else's site on this machine. Its origin is the one a driven run lets the window show
// (QUORVEL_AUTOMATION_FOREIGN_ORIGIN); `elsewhere` names the same server under another origin,
// which the window never shows.
function startSite() {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end(`<!doctype html><title>Not ours</title><p>${request.url.replace(/[<&]/g, "")}</p>`);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({
        origin: `http://127.0.0.1:${port}`,
        elsewhere: `http://localhost:${port}`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

before(async () => {
  site = await startSite();
  opener = recordingOpener();
  desktop = await startDesktop({
    extraEnv: { ...opener.env, QUORVEL_AUTOMATION_FOREIGN_ORIGIN: site.origin, QUORVEL_AUTOMATION_PAGE_KEY: pageKey },
  });
  // Past the walkthrough, signed out: the sign-in screen with its Terms and Privacy links.
  mkdirSync(path.dirname(settingsFile(desktop)), { recursive: true });
  writeFileSync(settingsFile(desktop), JSON.stringify({ "quorvel-settings": { state: { onboardingComplete: true }, version: 1 } }));
  page = await desktop.launch();
  await page.waitFor(screenShown("login"));
});

after(async () => {
  await page?.delete();
  await desktop?.stop();
  await site?.close();
  opener?.remove();
});

// Our page is on view and the bridge answers it.
async function assertOurPage() {
  assert.match(await page.execute(`return location.href;`), ours);
  assert.deepEqual(await page.invoke("isShortcutRegistered", { accelerator: "Shift+CommandOrControl+F12" }), {
    ok: true,
    value: false,
  });
}

// What reaches the opener from now on.
function openerFromNow() {
  const seen = opener.opened().length;
  return {
    list: () => opener.opened().slice(seen),
    next: (what) => eventually(() => opener.opened().length > seen && opener.opened()[seen], what),
  };
}

const termsLink = `a[href$="/terms"]`;

test("a middle click on the Terms link hands it to the system opener and the window keeps our page", async () => {
  const terms = await page.execute(`return document.querySelector(arguments[0]).href;`, [termsLink]);
  const opened = openerFromNow();
  await clickAt(desktop, page, termsLink, 2);
  assert.equal(await opened.next("the Terms address at the opener"), terms);
  await sleep(500);
  assert.deepEqual(opened.list(), [terms]);
  await assertOurPage();
});

test("the Terms link's context menu has nothing that opens it; a text field's menu still pastes", async () => {
  const terms = await page.execute(`return document.querySelector(arguments[0]).href;`, [termsLink]);
  const opened = openerFromNow();
  await clickAt(desktop, page, termsLink, 3);
  await sleep(700);
  // The first item of WebKit's own menu on a link is "Open Link".
  desktop.x("xdotool", ["key", "Down", "Return"]);
  await sleep(1500);
  await assertOurPage();
  // Without a menu the keys reach the page, where the focused link may open through openUrl.
  assert.deepEqual(opened.list().filter((address) => address !== terms), []);

  // Editing keeps its menu: its first item that can be chosen in an empty field is Paste.
  setClipboard(desktop, "pasted@example.com");
  await page.execute(`document.querySelector('input[placeholder="Email"]').value = "";`);
  await clickAt(desktop, page, `input[placeholder="Email"]`, 3);
  await sleep(700);
  desktop.x("xdotool", ["key", "Down", "Return"]);
  await page.waitFor(`document.querySelector('input[placeholder="Email"]').value === "pasted@example.com"`, { timeoutMs: 5000 });
  await assertOurPage();
});

test("a link dropped on the window goes to the system opener, not into the view", async () => {
  const dropped = `${site.elsewhere}/dropped`;
  const rect = await page.windowRect();
  // Beside the window, so that the pointer moves from one to the other.
  const sourceX = rect.x + rect.width + 40;
  const sourceY = rect.y + 60;
  const source = spawn(path.join(path.dirname(appBinary()), "quorvel-e2e-link-source"), [dropped, String(sourceX), String(sourceY)], {
    env: desktop.env,
    stdio: "ignore",
  });
  const exited = new Promise((resolve) => source.once("exit", resolve));
  try {
    await eventually(() => {
      try {
        return desktop.x("xdotool", ["search", "--onlyvisible", "--pid", String(source.pid), "--name", "^Link source$"]).trim();
      } catch {
        return "";
      }
    }, "the link source's window");
    const heading = await page.execute(
      `const r = document.querySelector("h1").getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
    );
    const opened = openerFromNow();
    // A real drag: press on the label, move past GTK's threshold, across, and let go over the page.
    const from = [sourceX + 150, sourceY + 60];
    const to = [rect.x + heading.x, rect.y + heading.y];
    desktop.x("xdotool", ["mousemove", String(from[0]), String(from[1]), "mousedown", "1"]);
    for (let step = 1; step <= 20; step++) {
      const x = Math.round(from[0] + ((to[0] - from[0]) * step) / 20);
      const y = Math.round(from[1] + ((to[1] - from[1]) * step) / 20);
      desktop.x("xdotool", ["mousemove", String(x), String(y)]);
      await sleep(30);
    }
    await sleep(300);
    desktop.x("xdotool", ["mousemove", String(to[0] + 2), String(to[1] + 1)]);
    await sleep(300);
    desktop.x("xdotool", ["mouseup", "1"]);
    assert.equal(await opened.next("the dropped address at the opener"), dropped);
    await sleep(500);
    await assertOurPage();
  } finally {
    source.kill();
    await exited;
  }
});

test("window.open and target=_blank hand web addresses to the opener and make no window", async () => {
  await page.execute(`
    const add = (id, make) => {
      const element = make();
      element.id = id;
      element.textContent = id;
      element.style.cssText = "position:fixed;left:10px;width:200px;height:24px;z-index:99999;top:" + (10 + 30 * document.querySelectorAll("[data-e2e]").length) + "px";
      element.dataset.e2e = "";
      document.body.append(element);
    };
    const opens = (url) => () => { const b = document.createElement("button"); b.onclick = () => { window.__opened = window.open(url); }; return b; };
    add("open-web", opens(arguments[0]));
    add("open-ours", opens("quorvel://localhost/index.html"));
    add("open-blank", opens("about:blank"));
    add("blank-target", () => { const a = document.createElement("a"); a.href = arguments[1]; a.target = "_blank"; return a; });`, [
    `${site.elsewhere}/opened`,
    `${site.elsewhere}/blank-target`,
  ]);
  const windowsBefore = visibleQuorvel(desktop);
  const opened = openerFromNow();
  await clickAt(desktop, page, "#open-web");
  assert.equal(await opened.next("the window.open address at the opener"), `${site.elsewhere}/opened`);
  assert.equal(await page.execute(`return window.__opened;`), null);
  await clickAt(desktop, page, "#open-ours");
  await clickAt(desktop, page, "#open-blank");
  await clickAt(desktop, page, "#blank-target");
  await eventually(() => opened.list().length >= 2, "the target=_blank address at the opener");
  await sleep(700);
  assert.deepEqual(opened.list(), [`${site.elsewhere}/opened`, `${site.elsewhere}/blank-target`]);
  // (GTK keeps an invisible 1x1 window of its own after a drop: compare with what was there before.)
  assert.deepEqual(visibleQuorvel(desktop), windowsBefore);
  await page.execute(`document.querySelectorAll("[data-e2e]").forEach((element) => element.remove());`);
  await assertOurPage();
});

test("a script's navigation: web and mail addresses go to the opener, anything else nowhere", async () => {
  const cases = [
    { url: `${site.elsewhere}/script`, opened: true },
    { url: "mailto:support@quorvel.test", opened: true },
    { url: "file:///etc/hostname", opened: false },
    { url: "quorvel://evil/index.html", opened: false },
    { url: "about:blank", opened: false },
    { url: "data:text/html,<p>data</p>", opened: false },
  ];
  for (const { url, opened: goesOut } of cases) {
    const opened = openerFromNow();
    await page.execute(`setTimeout(() => { location.href = arguments[0]; }, 0);`, [url]);
    if (goesOut) assert.equal(await opened.next(url), url);
    await sleep(700);
    assert.deepEqual(opened.list(), goesOut ? [url] : [], url);
    await assertOurPage();
  }
});

// A page that is not ours, shown in `app`'s window, with our page before it having left the host
// something to send (a shortcut handler, a sign-in listener); then our page again.
async function visitPageNotOurs(app) {
  const { page: driven, desktop: screen } = app;
  await driven.execute(`window.__presses = [];
    window.__QUORVEL__.listen("oauth://url", () => {});
    window.__press = window.__QUORVEL__.transformCallback((text) => window.__presses.push(text));`);
  const handler = await driven.execute(`return window.__press;`);
  assert.equal((await driven.invoke("registerShortcut", { accelerator: "Shift+CommandOrControl+U", handler })).ok, true);
  const started = await driven.invoke("oauth|start", {});
  assert.equal(started.ok, true, JSON.stringify(started));

  const foreign = `${site.origin}/not-ours`;
  await driven.execute(`setTimeout(() => { location.href = arguments[0]; }, 0);`, [foreign]);
  await driven.waitFor(`location.href === ${JSON.stringify(foreign)} && document.readyState === "complete"`);
  assert.deepEqual(
    await driven.execute(`return [typeof window.__QUORVEL__, typeof window.__quorvelSocket, typeof window.__quorvelSocketSend,
      typeof window.webkit?.messageHandlers?.quorvel?.postMessage];`),
    ["undefined", "undefined", "undefined", "function"],
  );

  // It plays our page: a dispatcher and callbacks of its own, for whatever the host sends.
  await driven.execute(`window.__calls = [];
    window.__QUORVEL__ = { runCallback: (...call) => __calls.push(call), dispatchEvent: (...call) => __calls.push(call) };`);
  screen.x("xdotool", ["key", "shift+ctrl+u"]);
  const port = started.value;
  await new Promise((resolve) => {
    const request = http.get(
      { host: "127.0.0.1", port, path: "/cb", agent: false, headers: { Host: `localhost:${port}`, "Full-Url": `http://localhost:${port}/#access_token=secret` } },
      (response) => resolve(response.resume()),
    );
    request.on("error", resolve);
  });

  // And it asks with the real key, over the one channel it has.
  const answer = await driven.executeAsync(
    `const done = arguments[arguments.length - 1];
     const request = JSON.stringify({ operation: "readClipboardText", success: 1, failure: 2, key: arguments[0], args: {} });
     // A request the host refuses still settles WebKit's promise, with no text.
     window.webkit.messageHandlers.quorvel.postMessage(request).then(
       (text) => done(typeof text === "string" ? "answered " + text : "no answer"),
       () => done("no answer"));
     setTimeout(() => done("no answer"), 2000);`,
    [pageKey],
  );
  assert.equal(answer, "no answer");
  await sleep(500);
  assert.deepEqual(await driven.execute(`return window.__calls;`), []);

  // Our page again, and the host's scripts reach it again.
  await driven.execute(`setTimeout(() => { location.href = "quorvel://localhost/index.html"; }, 0);`);
  await driven.waitFor(`location.href.startsWith("quorvel://localhost/") && window.__QUORVEL__ !== undefined && document.readyState === "complete"`);
  assert.equal((await driven.invoke("unregisterShortcut", { accelerator: "Shift+CommandOrControl+U" })).ok, true);
  await driven.execute(`window.__presses = [];
    window.__press = window.__QUORVEL__.transformCallback((text) => window.__presses.push(text));`);
  const again = await driven.execute(`return window.__press;`);
  assert.equal((await driven.invoke("registerShortcut", { accelerator: "Shift+CommandOrControl+U", handler: again })).ok, true);
  screen.x("xdotool", ["key", "shift+ctrl+u"]);
  await driven.waitFor(`window.__presses.length === 1`);
  assert.equal((await driven.invoke("unregisterShortcut", { accelerator: "Shift+CommandOrControl+U" })).ok, true);
}

test("a page that is not ours gets no bridge, no answer and none of the host's scripts", async () => {
  assert.equal(await page.execute(`return window.__QUORVEL__.transport;`), "socket");
  await visitPageNotOurs({ page, desktop });
  await assertOurPage();
});

// The host's scripts then go through WebKit's own evaluation, which the web extension's checks
// do not cover. A folder the page socket cannot be made in leaves the page without it.
test("without the page socket, a page that is not ours gets none of the host's scripts either", async () => {
  const other = await startDesktop({
    extraEnv: { QUORVEL_AUTOMATION_FOREIGN_ORIGIN: site.origin, QUORVEL_AUTOMATION_PAGE_KEY: pageKey, XDG_RUNTIME_DIR: "/proc" },
  });
  let driven;
  try {
    driven = await other.launch();
    await driven.waitFor(`document.readyState === "complete" && window.__QUORVEL__ !== undefined`);
    assert.equal(await driven.execute(`return window.__QUORVEL__.transport;`), "messages");
    await visitPageNotOurs({ page: driven, desktop: other });
  } finally {
    await driven?.delete();
    await other.stop();
  }
});
