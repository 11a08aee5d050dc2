// The writing model chosen in the real window. The app from its folder brings its own server, on
// a desktop with a session bus and a real GNOME Keyring of the test's own: a stand-in Ollama is
// detected, a model chosen and tested, and "Generate" shows its rewrite through the app's server,
// started again with the choice; then an OpenAI-compatible stand-in that wants a key: the key
// typed in goes to the keyring (read back with secret-tool), never to a file of the test's home,
// a log or the server's command line, and the rewrites carry it; a wrong key is "key refused".
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { appBinary, screenshotDir, startDesktop } from "./support/desktop.mjs";
import { clickButton, eventually, screenShown, screenshot, settingsFile } from "./support/journey.mjs";
import { adoptServer, appServerPort, fakeServer, serverBinary, signIn } from "./support/stand-in.mjs";

const serviceKey = "sk-journey-7f3a9c1e5b";
const wrongKey = "sk-wrong-0000";

// A chat answer of the rewrite the server asks for, or the one word the "Test" asks for.
function chatAnswer(body, model, rewrite) {
  const asked = JSON.parse(body);
  if (asked.max_tokens === 8) return { model, choices: [{ message: { role: "assistant", content: "ready" } }] };
  const turn = JSON.parse(asked.messages[1].content);
  const analysis = { generatedText: rewrite(turn.message), words: [], userStyle: "Brief.", factCheck: "" };
  return { model, choices: [{ message: { role: "assistant", content: JSON.stringify(analysis) } }] };
}

const json = (value, status = 200) => ({ status, text: JSON.stringify(value) });

// Every file under `folder` that holds `needle`.
function filesHolding(folder, needle) {
  const found = [];
  const walk = (at) => {
    for (const entry of readdirSync(at, { withFileTypes: true })) {
      const file = path.join(at, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.isFile() && readFileSync(file).includes(needle)) found.push(file);
    }
  };
  walk(folder);
  return found;
}

// A session bus and a Secret Service of the test's own; the keyring's files live outside the
// app's home, as a desktop's own do.
async function startKeyring() {
  const home = mkdtempSync(path.join(tmpdir(), "quorvel-keyring-"));
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((resolve) => bus.stdout.once("data", (chunk) => resolve(String(chunk).trim().split("\n")[0])));
  const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, "data"), DBUS_SESSION_BUS_ADDRESS: address };
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], { env, stdio: ["pipe", "ignore", "ignore"] });
  keyring.stdin.end("\n");
  const owned = () => {
    try {
      return execFileSync("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"], { env, encoding: "utf8" }).includes("true");
    } catch {
      return false;
    }
  };
  await eventually(owned, "the keyring on the bus");
  return {
    address,
    lookup: () => {
      try {
        return execFileSync("secret-tool", ["lookup", "purpose", "writing-model"], { env, encoding: "utf8" });
      } catch {
        return "";
      }
    },
    stop() {
      keyring.kill();
      bus.kill();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

const appFolder = mkdtempSync(path.join(tmpdir(), "quorvel-e2e-app-"));
const program = path.join(appFolder, "quorvel");
let keyring;
let desktop;
let page;
let server;
let ollama;
let service;

const shot = (name) => screenshot(desktop, page, path.join(screenshotDir, name));
const text = (selector) => page.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);
const serverCommandLine = () => execFileSync("pgrep", ["-af", `^${path.join(appFolder, "quorvel-server")} `], { encoding: "utf8" });

// Sets a field as typing would, so React sees the change.
function fill(selector, value) {
  return page.execute(
    `const field = document.querySelector(arguments[0]);
     if (!field) throw new Error("nothing matches " + arguments[0]);
     const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(prototype, "value").set.call(field, arguments[1]);
     field.dispatchEvent(new Event("input", { bubbles: true }));`,
    [selector, value],
  );
}

const fieldOf = (label) =>
  page.execute(
    `const label = [...document.querySelectorAll('[data-chosen="true"] label')].find((l) => l.textContent === arguments[0]);
     return label ? "#" + CSS.escape(label.htmlFor) : null;`,
    [label],
  );

async function openWritingModel() {
  await page.execute(`document.querySelector('[data-screen="writing-model"]') || document.querySelector('a[aria-label="Settings"]')?.click();`);
  await page.waitFor(`${screenShown("settings")} || ${screenShown("writing-model")}`);
  await page.execute(`document.querySelector('[data-testid="writing-model-row"]')?.click();`);
  await page.waitFor(screenShown("writing-model"));
}

async function choose(kind) {
  await page.execute(`document.querySelector('[data-choice="${kind}"] input[name="kind"]').click();`);
  await page.waitFor(`document.querySelector('[data-choice="${kind}"]').dataset.chosen === "true"`);
}

async function chooseModel(name) {
  await page.waitFor(`document.querySelector('[data-testid="model-list"] input[value="${name}"]') !== null`, { timeoutMs: 10_000 });
  await page.execute(`document.querySelector('[data-testid="model-list"] input[value="${name}"]').click();`);
}

async function testOutcome() {
  await page.execute(`document.querySelector('[data-testid="test-outcome"]')?.remove();`);
  await clickButton(page, "Test");
  await page.waitFor(`document.querySelector('[data-testid="test-outcome"]') !== null`, { timeoutMs: 20_000 });
  return text('[data-testid="test-outcome"]');
}

// Saves the choice; returns how long until the app's server answered with it.
async function useThisModel() {
  const started = Date.now();
  await clickButton(page, "Use this model");
  await page.waitFor(`document.querySelector('[data-testid="model-saved"]')?.textContent.startsWith("Rewrites now use")`, { timeoutMs: 20_000 });
  return Date.now() - started;
}

// The card shows the earlier answer until the new one comes: waits for the one expected.
async function rewrite(message, expected) {
  // Back to the settings, and back to the composer.
  await page.execute(`document.querySelector('[data-screen="writing-model"] a[href="/settings"]').click();`);
  await page.waitFor(screenShown("settings"));
  await page.execute(`document.querySelector('[data-screen="settings"] a[href="/"]').click();`);
  await page.waitFor(screenShown("composer"));
  await fill("textarea", message);
  await clickButton(page, "Generate");
  await page
    .waitFor(`document.querySelector('[data-testid="response-text"]')?.textContent === ${JSON.stringify(expected)}`, { timeoutMs: 20_000 })
    .catch(() => undefined);
  return text('[data-testid="response-text"]');
}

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
  ollama = await fakeServer(({ method, url, body }) => {
    if (method === "GET" && url === "/api/version") return json({ version: "0.6.2" });
    if (method === "GET" && url === "/api/tags")
      return json({ models: [{ name: "llama3.2:1b", size: 1321098329 }, { name: "qwen2.5:0.5b", size: 397821319 }] });
    if (method === "POST" && url === "/v1/chat/completions") return json(chatAnswer(body, "qwen2.5:0.5b", (m) => `${m}, said Ollama.`));
    return json({ error: "not found" }, 404);
  });
  service = await fakeServer(({ method, url, headers, body }) => {
    if (headers.authorization !== `Bearer ${serviceKey}`) return json({ error: { message: "Incorrect API key provided" } }, 401);
    if (method === "GET" && url === "/v1/models") return json({ object: "list", data: [{ id: "svc-writer", object: "model" }] });
    if (method === "POST" && url === "/v1/chat/completions") return json(chatAnswer(body, "svc-writer", (m) => `${m}, said the service.`));
    return json({ error: "not found" }, 404);
  });
  keyring = await startKeyring();
  desktop = await startDesktop({
    extraEnv: { DBUS_SESSION_BUS_ADDRESS: keyring.address, QUORVEL_AUTOMATION_LOCAL_SERVER: "1" },
    screen: "1280x800x24",
  });
  mkdirSync(path.dirname(settingsFile(desktop)), { recursive: true });
  writeFileSync(settingsFile(desktop), JSON.stringify({ "quorvel-settings": { state: { onboardingComplete: true }, version: 1 } }));
  page = await desktop.launch({ binary: program });
  await page.waitFor(screenShown("login"), { timeoutMs: 30_000 });
  // The app's own server is up; sign in to it as the app's sign-in would.
  server = adoptServer(`http://127.0.0.1:${appServerPort}`, path.join(desktop.env.XDG_DATA_HOME, "quorvel-server"));
  const { storage } = await signIn(server, { email: "model.chooser@example.com", full_name: "Model Chooser" });
  await page.reload(`localStorage.setItem("CustomApp", arguments[0])`, [storage.get("CustomApp")]);
  await page.waitFor(screenShown("composer"));
});

// Processes of a program of our app folder.
function running(file) {
  try {
    return execFileSync("pgrep", ["-f", `^${file} `], { encoding: "utf8" }).trim().split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

after(async () => {
  // As a logout ends it: the app stops the server it started.
  for (const pid of running(program)) process.kill(Number(pid), "SIGTERM");
  await eventually(() => running(path.join(appFolder, "quorvel-server")).length === 0, "the app's server to end", 15_000).catch(() => undefined);
  await page?.delete().catch(() => undefined);
  await desktop?.stop();
  keyring?.stop();
  await ollama?.stop();
  await service?.stop();
  rmSync(appFolder, { recursive: true, force: true });
});

test("Ollama on this computer: detected, a model chosen and tested, and Generate rewrites with it", async () => {
  await openWritingModel();
  assert.equal(await page.execute(`return document.querySelector('[data-choice="builtin"]').dataset.chosen;`), "true");
  await shot("writing-model-builtin.png");

  await choose("ollama");
  // Nothing at Ollama's usual address here: the section says so and how to start it.
  await page.waitFor(`document.querySelector('[data-testid="model-problem"]') !== null`, { timeoutMs: 10_000 });
  assert.match(await text('[data-testid="model-problem"]'), /not running.*ollama serve/);
  await fill(await fieldOf("Address"), ollama.url);
  await clickButton(page, "Detect");
  await page.waitFor(`document.querySelector('[data-testid="ollama-found"]') !== null`);
  assert.equal(await text('[data-testid="ollama-found"]'), "Ollama 0.6.2 is running");
  assert.deepEqual(
    await page.execute(`return [...document.querySelectorAll('[data-testid="model-list"] label')].map((l) => l.textContent);`),
    ["llama3.2:1b1.3 GB", "qwen2.5:0.5b397.8 MB"],
  );
  await chooseModel("qwen2.5:0.5b");
  assert.match(await testOutcome(), /^Answered in \d+\.\d s by qwen2\.5:0\.5b$/);
  await shot("writing-model-ollama.png");

  const took = await useThisModel();
  assert.ok(took < 2000, `the app's server followed the choice in ${took} ms`);
  const saved = JSON.parse(readFileSync(path.join(desktop.env.XDG_CONFIG_HOME, "dev.quorvel.Quorvel", "writing-model.json"), "utf8"));
  assert.deepEqual(saved, { kind: "ollama", baseUrl: ollama.url, model: "qwen2.5:0.5b" });
  assert.match(serverCommandLine(), new RegExp(`--llm-url ${ollama.url}/v1 --llm-model qwen2\\.5:0\\.5b`));

  assert.equal(await rewrite("thx for the help", "thx for the help, said Ollama."), "thx for the help, said Ollama.");
  const asked = ollama.requests.filter((r) => r.url === "/v1/chat/completions").at(-1);
  assert.equal(JSON.parse(asked.body).model, "qwen2.5:0.5b");
});

test("an OpenAI-compatible service: the key goes to the keyring only, rewrites carry it, a wrong one is refused", async () => {
  await openWritingModel();
  await choose("service");
  await fill(await fieldOf("Base URL"), `${service.url}/v1`);
  await fill(await fieldOf("API key"), serviceKey);
  await clickButton(page, "Save key");
  await page.waitFor(`document.querySelector('[data-testid="key-saved"]') !== null`);
  assert.match(await text('[data-testid="key-saved"]'), /^Key savedReplaceRemove$/);
  assert.equal(keyring.lookup(), serviceKey);
  // The page never gets it back.
  assert.equal(await page.execute(`return document.documentElement.outerHTML.includes(arguments[0]);`, [serviceKey]), false);

  // Another address typed in: the key is not sent there.
  await fill(await fieldOf("Base URL"), `${ollama.url}/v1`);
  await page.waitFor(`document.querySelector('[data-testid="key-elsewhere"]') !== null`);
  const before = ollama.requests.length;
  await clickButton(page, "Find models");
  await eventually(() => ollama.requests.length > before, "the other address to be asked");
  assert.equal(ollama.requests.at(-1).url, "/v1/models");
  assert.equal(ollama.requests.at(-1).headers.authorization, undefined);
  await page.waitFor(`document.querySelector('[data-testid="model-problem"]') !== null`);

  await fill(await fieldOf("Base URL"), `${service.url}/v1`);
  await page.waitFor(`document.querySelector('[data-testid="key-saved"]') !== null`);
  await clickButton(page, "Find models");
  await chooseModel("svc-writer");
  assert.match(await testOutcome(), /^Answered in \d+\.\d s by svc-writer$/);
  await shot("writing-model-service.png");
  await useThisModel();
  assert.equal(await rewrite("see you tmrw", "see you tmrw, said the service."), "see you tmrw, said the service.");
  const asked = service.requests.filter((r) => r.url === "/v1/chat/completions").at(-1);
  assert.equal(asked.headers.authorization, `Bearer ${serviceKey}`);

  // Nowhere but the keyring: no file of the home (settings, storage, the server's data and log),
  // not the app's log, not the server's command line.
  assert.deepEqual(filesHolding(desktop.home, serviceKey), []);
  assert.equal(desktop.output().includes(serviceKey), false);
  assert.equal(serverCommandLine().includes(serviceKey), false);

  await openWritingModel();
  await clickButton(page, "Replace");
  await fill(await fieldOf("API key"), wrongKey);
  await clickButton(page, "Save key");
  await page.waitFor(`document.querySelector('[data-testid="key-saved"]') !== null`);
  assert.equal(keyring.lookup(), wrongKey);
  assert.match(await testOutcome(), /^Key refused/);
  await shot("writing-model-key-refused.png");
  // The card says so too: the last rewrite let go, so that the failure is what is on view.
  await page.execute(`document.querySelector('[data-screen="writing-model"] a[href="/settings"]').click();`);
  await page.waitFor(screenShown("settings"));
  await page.execute(`document.querySelector('[data-screen="settings"] a[href="/"]').click();`);
  await page.waitFor(screenShown("composer"));
  await page.execute(`document.querySelector('[title="Forget this response"]')?.click();`);
  await page.waitFor(`document.querySelector('[data-testid="response-card"]') === null`);
  await fill("textarea", "see you tmrw once more");
  await clickButton(page, "Generate");
  await page.waitFor(`document.querySelector('[data-testid="error-message"]') !== null`, { timeoutMs: 20_000 });
  assert.match(await text('[data-testid="error-message"]'), /refused the key/);
  await shot("writing-model-key-refused-card.png");
  await page.reload(`localStorage.setItem("quorvel-theme", "dark"); history.replaceState(null, "", "/")`);
  await page.waitFor(`document.documentElement.classList.contains("dark")`);
  await openWritingModel();
  await choose("local");
  await shot("writing-model-local-dark.png");
  await choose("service");
  await shot("writing-model-service-dark.png");
  await choose("ollama");
  await shot("writing-model-ollama-dark.png");
  await page.reload(`localStorage.removeItem("quorvel-theme"); history.replaceState(null, "", "/")`);
});
