// The local server that comes with the app, in the real window: the app folder (the program and
// quorvel-server side by side, as installed) started alone brings its own server up on the build's
// port, a magic-link sign-in and a rewrite work against it, and "Quit" takes it down. A server that
// was running already is used and left running; a port that something else holds leaves the app
// running, its log saying why and the sign-in screen showing its failure. Another account of the
// machine gets nothing from the app's server, and a server of that account on the app's port is
// refused: it cannot prove it holds this install's secret, and the app sends it nothing.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, chownSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { appBinary, screenshotDir, startDesktop } from "./support/desktop.mjs";
import { clickAt, clickButton, eventually, recordingOpener, screenShown, screenshot, settingsFile } from "./support/journey.mjs";
import { appServerPort, localTicket, serverBinary, startServer } from "./support/stand-in.mjs";
import { systemAccount } from "./support/system-user.mjs";
import { startTrayHost } from "./support/tray-host.mjs";

const appFolder = mkdtempSync(path.join(tmpdir(), "quorvel-e2e-app-"));
const program = path.join(appFolder, "quorvel");
const ownServer = path.join(appFolder, "quorvel-server");
let browser;

before(async () => {
  for (const [from, name] of [
    [appBinary(), "quorvel"],
    [path.join(path.dirname(appBinary()), "quorvel-osascript"), "quorvel-osascript"],
    [serverBinary(), "quorvel-server"],
  ]) {
    copyFileSync(from, path.join(appFolder, name));
    execFileSync("chmod", ["755", path.join(appFolder, name)]);
  }
  mkdirSync(screenshotDir, { recursive: true });
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  await browser?.close();
  rmSync(appFolder, { recursive: true, force: true });
});

// Processes of a program of our app folder.
function running(file) {
  try {
    return execFileSync("pgrep", ["-f", `^${file} `], { encoding: "utf8" }).trim().split("\n").filter(Boolean);
  } catch {
    return [];
  }
}
const ownServers = () => running(ownServer);

function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// The app from its folder with the walkthrough done, on a desktop with a panel, so that its
// tray's "Quit" can be clicked.
// `prepare` gets the desktop before the app starts on it.
// `home` is a home of the caller's, kept when the app stops; `env` more of the app's environment.
async function startApp(binary = program, prepare = () => undefined, home = undefined, env = {}) {
  const tray = await startTrayHost();
  const desktop = await startDesktop({
    extraEnv: { DBUS_SESSION_BUS_ADDRESS: tray.address, QUORVEL_AUTOMATION_LOCAL_SERVER: "1", ...env },
    home,
  });
  mkdirSync(path.dirname(settingsFile(desktop)), { recursive: true });
  writeFileSync(settingsFile(desktop), JSON.stringify({ "quorvel-settings": { state: { onboardingComplete: true }, version: 1 } }));
  prepare(desktop);
  const page = await desktop.launch({ binary });
  await page.waitFor(screenShown("login"), { timeoutMs: 30_000 });
  return {
    desktop,
    page,
    async quit() {
      const item = await tray.item();
      const quit = (await item.menuItems()).find((entry) => entry.label === "Quit");
      await item.click(quit.id).catch(() => undefined);
      await eventually(() => running(binary).length === 0, "the app to end", 15_000);
    },
    async stop() {
      await page.delete().catch(() => undefined);
      await desktop.stop();
      await tray.stop();
    },
  };
}

async function askForMagicLink(desktop, page, email) {
  await clickAt(desktop, page, `input[placeholder="Email"]`);
  desktop.x("xdotool", ["type", "--delay", "10", email]);
  await page.waitFor(`document.querySelector('input[placeholder="Email"]').value === ${JSON.stringify(email)}`);
  desktop.x("xdotool", ["key", "Return"]);
}

test("alone on its port, the app starts its own server: a magic-link sign-in and a rewrite work, and Quit stops it", async () => {
  assert.equal(await portAnswers(appServerPort), false, `port ${appServerPort} must be free for this journey`);
  const app = await startApp();
  try {
    const { desktop, page } = app;
    assert.equal(ownServers().length, 1);
    assert.match(desktop.output(), new RegExp(`local server: started ${ownServer} on 127\\.0\\.0\\.1:${appServerPort}`));
    const data = path.join(desktop.env.XDG_DATA_HOME, "quorvel-server");
    assert.equal(existsSync(path.join(data, "quorvel-server.sqlite3")), true);

    await askForMagicLink(desktop, page, "own.server@example.com");
    await page.waitFor(`document.body.textContent.includes("Check your email for the login link!")`);
    // As the app opens it: with a ticket made from this install's secret.
    const ticket = localTicket(readFileSync(path.join(data, "install-secret"), "utf8").trim(), "outbox");
    const outbox = await (await fetch(`http://127.0.0.1:${appServerPort}/dev/outbox.json?local_ticket=${ticket}`)).json();
    const mail = outbox.filter((entry) => entry.to === "own.server@example.com").at(-1);
    assert.ok(mail, "no mail in the outbox");
    const tab = await browser.newPage();
    await Promise.all([tab.waitForURL(/^http:\/\/localhost:\d+\//), tab.goto(mail.link)]);
    await tab.close();
    await page.waitFor(screenShown("composer"), { timeoutMs: 20_000 });

    await page.execute(`document.querySelector("textarea").focus();`);
    desktop.x("xdotool", ["type", "--delay", "10", "thx for the help"]);
    await page.waitFor(`document.querySelector("textarea").value === "thx for the help"`);
    await clickButton(page, "Generate");
    await page.waitFor(`document.querySelector('[data-testid="response-text"]') !== null`, { timeoutMs: 20_000 });
    await screenshot(desktop, page, path.join(screenshotDir, "local-server-rewrite.png"));
    // Its log is where the README says, and no other user of the machine may read it or the database;
    // the link that signed in is not in it.
    const log = readFileSync(path.join(data, "quorvel-server.log"), "utf8");
    assert.match(log, /POST \/api\/generate 200/);
    assert.match(log, /mail to own\.server@example\.com: its link is in the outbox/);
    assert.equal(log.includes(new URL(mail.link).searchParams.get("token")), false);
    const mode = (file) => (statSync(path.join(data, file)).mode & 0o777).toString(8);
    assert.deepEqual(["", "quorvel-server.sqlite3", "quorvel-server.log"].map(mode), ["700", "600", "600"]);

    await app.quit();
    await eventually(() => ownServers().length === 0, "no quorvel-server to be left");
    assert.equal(await portAnswers(appServerPort), false);
  } finally {
    await app.stop();
  }
});

test("Google: the app opens its server's sign-in page with this install's ticket, and the browser completes it there", async () => {
  const opener = recordingOpener();
  const app = await startApp(program, () => undefined, undefined, opener.env);
  try {
    const { page } = app;
    // The listener's port arrives after the screen does; a press before it does nothing.
    await new Promise((resolve) => setTimeout(resolve, 500));
    await clickButton(page, "Google");
    const [address] = await eventually(() => opener.opened().length === 1 && opener.opened(), "the sign-in address at the opener");
    assert.match(new URL(address).searchParams.get("local_ticket") ?? "", /^\d+\.[\w-]{43}$/);
    // The same address without it, as anyone else would have to open it, is refused.
    const bare = new URL(address);
    bare.searchParams.delete("local_ticket");
    assert.equal((await fetch(bare)).status, 403);

    const tab = await browser.newPage();
    await tab.goto(address);
    await tab.fill("#email", "google.user@example.com");
    await tab.fill("#full_name", "Google User");
    await Promise.all([tab.waitForURL(/^http:\/\/localhost:\d+\//), tab.click("button[type=submit]")]);
    await tab.close();
    await page.waitFor(screenShown("composer"), { timeoutMs: 20_000 });
    await app.quit();
    await eventually(() => ownServers().length === 0, "no quorvel-server to be left");
  } finally {
    await app.stop();
    opener.remove();
  }
});

test("SIGTERM, as at a logout, is a clean quit that takes the app's server down too", async () => {
  const app = await startApp();
  try {
    await eventually(() => ownServers().length === 1, "the app's own server");
    const [pid] = running(program);
    process.kill(Number(pid), "SIGTERM");
    await eventually(() => running(program).length === 0 && ownServers().length === 0, "the app and its server to end", 15_000);
    assert.equal(await portAnswers(appServerPort), false);
  } finally {
    await app.stop();
  }
});

test("this install's server already answering is used as it is, and still runs after the app has quit", async () => {
  // Started by hand with the data folder the app gives its own (as make run does): the same install.
  const home = mkdtempSync(path.join(tmpdir(), "quorvel-e2e-"));
  const server = await startServer({ port: appServerPort, data: path.join(home, "data", "quorvel-server") });
  const app = await startApp(program, () => undefined, home);
  try {
    assert.deepEqual(ownServers(), []);
    assert.match(app.desktop.output(), new RegExp(`local server: using the one already answering on 127\\.0\\.0\\.1:${appServerPort}`));
    // It keeps its own flags: the settings say so, and a writing model chosen there starts nothing.
    const invoke = (operation, args = {}) =>
      app.page.executeAsync(`window.__QUORVEL__.invoke(arguments[0], arguments[1]).then(arguments[2], (e) => arguments[2]({ error: String(e) }));`, [operation, args]);
    assert.equal((await invoke("writingModel|get")).server, "byHand");
    const chosen = await invoke("writingModel|set", { kind: "ollama", baseUrl: "http://127.0.0.1:11434", model: "qwen2.5:0.5b" });
    assert.equal(chosen.choice.model, "qwen2.5:0.5b");
    assert.deepEqual(ownServers(), []);
    assert.doesNotMatch(app.desktop.output(), /starting it again/);
    await app.quit();
    assert.equal(server.exited(), false);
    assert.equal((await fetch(`${server.url}/`)).status, 200);
  } finally {
    await app.stop();
    await server.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test("a port held by something else, no server in the folder, a server that exits: the app runs, its log says why, sign-in shows its failure", async () => {
  const stranger = http.createServer((request, response) => {
    response.writeHead(404, { "Content-Type": "text/plain" });
    response.end("not here");
  });
  const bare = mkdtempSync(path.join(tmpdir(), "quorvel-e2e-bare-"));
  copyFileSync(program, path.join(bare, "quorvel"));
  execFileSync("chmod", ["755", path.join(bare, "quorvel")]);
  const cases = [
    {
      name: "port taken",
      binary: program,
      before: () => new Promise((resolve) => stranger.listen(appServerPort, "127.0.0.1", resolve)),
      after: () => new Promise((resolve) => stranger.close(resolve)),
      logged: `local server: 127.0.0.1:${appServerPort} is taken by something that is not our server (it answered 404); not starting ours`,
      shot: "local-server-port-taken.png",
    },
    {
      name: "no server program",
      binary: path.join(bare, "quorvel"),
      before: async () => undefined,
      after: async () => undefined,
      logged: `local server: no server program at ${path.join(bare, "quorvel-server")}`,
      shot: "local-server-no-program.png",
    },
    {
      // Its database is no database: the server gives up at once.
      name: "server exits",
      binary: program,
      prepare: (desktop) => {
        const data = path.join(desktop.env.XDG_DATA_HOME, "quorvel-server");
        mkdirSync(data, { recursive: true });
        writeFileSync(path.join(data, "quorvel-server.sqlite3"), "not a database, just text ".repeat(200));
      },
      before: async () => undefined,
      after: async () => undefined,
      logged: "local server: the server exited with status 1",
      shot: "local-server-exited.png",
    },
  ];
  try {
    for (const c of cases) {
      await c.before();
      const app = await startApp(c.binary, c.prepare);
      try {
        const { desktop, page } = app;
        assert.deepEqual(ownServers(), [], c.name);
        assert.ok(desktop.output().includes(c.logged), `${c.name}: the log says ${JSON.stringify(c.logged)}`);
        await askForMagicLink(desktop, page, "stranger@example.com");
        await page.waitFor(`document.querySelector('[role="alert"]')?.textContent.length > 0`);
        await screenshot(desktop, page, path.join(screenshotDir, c.shot));
        assert.equal(await page.execute(`return document.querySelector('[data-screen="login"]') !== null;`), true, c.name);
        assert.equal(running(c.binary).length, 1, `${c.name}: the app still runs`);
      } finally {
        await app.stop();
        await c.after();
      }
    }
  } finally {
    rmSync(bare, { recursive: true, force: true });
  }
});

// Another account of this machine: the test's own unprivileged system user, which only root can make.
const otherAccount = () => systemAccount("quorvel-e2e-other");
const needsRoot = process.getuid() !== 0 && "a second account of the machine is made only when the tests run as root";

// Runs `script` (a function's text, given `args`) in node as the other account; answers its JSON result.
function asOtherAccount(script, args) {
  const account = otherAccount();
  const run = `(${script})(...JSON.parse(process.argv[1])).then((result) => console.log(JSON.stringify(result)))`;
  const output = execFileSync(process.execPath, ["-e", run, JSON.stringify(args)], {
    uid: account.uid,
    gid: account.gid,
    env: { PATH: process.env.PATH, HOME: "/nonexistent" },
    cwd: "/",
    encoding: "utf8",
  });
  return JSON.parse(output);
}

// What another account tries against the app's server, knowing the owner's address and the builds' public key.
async function takeOver(base, anonKey, secretFile, email) {
  const fs = await import("node:fs");
  const http = await import("node:http");
  const crypto = await import("node:crypto");
  const seen = {};
  try {
    fs.readFileSync(secretFile);
    seen.secret = "read";
  } catch (error) {
    seen.secret = error.code;
  }
  const challenge = crypto.createHash("sha256").update("verifier-of-the-other-account-0123456789abc").digest("base64url");
  const redirect = "http://localhost:4999";
  const authorize = `${base}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent(redirect)}&code_challenge=${challenge}&code_challenge_method=s256`;
  seen.signInPage = (await fetch(authorize)).status;
  const form = { redirect_to: redirect, code_challenge: challenge, code_challenge_method: "s256", email, full_name: "Taken Over" };
  form.local_ticket = `${Math.floor(Date.now() / 1000)}.guessed`;
  seen.signInPost = (await fetch(`${base}/auth/v1/authorize`, { method: "POST", redirect: "manual", body: new URLSearchParams(form) })).status;
  seen.outbox = (await fetch(`${base}/dev/outbox.json`)).status;
  seen.outboxPage = (await fetch(`${base}/dev/outbox`)).status;
  const history = await fetch(`${base}/rest/v1/messages?select=id,message`, { headers: { apikey: anonKey, Authorization: `Bearer ${anonKey}` } });
  seen.history = [history.status, await history.json()];
  // A page elsewhere whose name was made to resolve to 127.0.0.1 sends its own name.
  const { port } = new URL(base);
  seen.rebound = await new Promise((resolve) => {
    const headers = { Host: `rebind.example:${port}` };
    http.get({ host: "127.0.0.1", port, path: "/dev/outbox.json", headers, setHost: false }, (answer) => {
      answer.resume();
      resolve(answer.statusCode);
    });
  });
  return seen;
}

test("another account of the machine gets no session, no history and no outbox from the app's server", { skip: needsRoot }, async () => {
  const app = await startApp();
  try {
    const { desktop, page } = app;
    // A live link waits in the outbox for the owner.
    await askForMagicLink(desktop, page, "owner@example.com");
    await page.waitFor(`document.body.textContent.includes("Check your email for the login link!")`);
    const data = path.join(desktop.env.XDG_DATA_HOME, "quorvel-server");
    const anonKey = execFileSync(serverBinary(), ["--print-anon-key"], { env: { PATH: process.env.PATH }, encoding: "utf8" }).trim();
    const seen = asOtherAccount(takeOver.toString(), [`http://127.0.0.1:${appServerPort}`, anonKey, path.join(data, "install-secret"), "owner@example.com"]);
    assert.deepEqual(seen, {
      secret: "EACCES",
      signInPage: 403,
      signInPost: 403,
      outbox: 403,
      outboxPage: 403,
      history: [200, []],
      rebound: 421,
    });
    const log = readFileSync(path.join(data, "quorvel-server.log"), "utf8");
    assert.doesNotMatch(log, /POST \/auth\/v1\/authorize 303/);
    assert.match(log, /GET \/dev\/outbox\.json 403/);
    await app.quit();
    await eventually(() => ownServers().length === 0, "no quorvel-server to be left");
  } finally {
    await app.stop();
  }
});

test("a server of another account on the app's port is refused: one log line, sign-in fails, nothing reaches it", { skip: needsRoot }, async () => {
  const account = otherAccount();
  const theirs = mkdtempSync(path.join(tmpdir(), "quorvel-e2e-other-"));
  chownSync(theirs, account.uid, account.gid);
  chmodSync(theirs, 0o700);
  // Their own copy of our server program, started by them, with their own data.
  const squatter = spawn(serverBinary(), ["--port", String(appServerPort), "--data", path.join(theirs, "data")], {
    uid: account.uid,
    gid: account.gid,
    env: { PATH: process.env.PATH, HOME: theirs },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  squatter.stdout.on("data", (chunk) => (output += chunk));
  squatter.stderr.on("data", (chunk) => (output += chunk));
  try {
    await eventually(() => output.includes("listening on") || squatter.exitCode !== null, "their server to listen");
    assert.match(output, /listening on/);
    const app = await startApp();
    try {
      const { desktop, page } = app;
      assert.deepEqual(ownServers(), []);
      const lines = desktop.output().split("\n").filter((line) => line.includes("local server: "));
      assert.deepEqual(lines.map((line) => line.slice(line.indexOf("local server: "))), [
        `local server: 127.0.0.1:${appServerPort} is taken by a server that is not this install's (it cannot prove it holds this install's secret); not starting ours; sign-in and rewrites will fail until a server answers there`,
      ]);
      await askForMagicLink(desktop, page, "owner@example.com");
      await page.waitFor(`document.querySelector('[role="alert"]')?.textContent.length > 0`);
      await screenshot(desktop, page, path.join(screenshotDir, "local-server-other-account.png"));
      assert.equal(await page.execute(`return document.querySelector('[data-screen="login"]') !== null;`), true);
      // The probe's challenge is all their server ever got: no address, no sign-in, no text.
      const requests = output.split("\n").filter((line) => /^(GET|POST|PUT|PATCH|DELETE|OPTIONS) /.test(line));
      assert.ok(requests.length >= 1, output);
      assert.deepEqual(requests.filter((line) => !line.startsWith("GET /dev/install-proof 200")), []);
      assert.doesNotMatch(output, /owner@example\.com/);
    } finally {
      await app.stop();
    }
  } finally {
    squatter.kill("SIGTERM");
    await new Promise((resolve) => (squatter.exitCode !== null ? resolve() : squatter.once("exit", resolve)));
    rmSync(theirs, { recursive: true, force: true });
  }
});
