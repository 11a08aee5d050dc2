// The update journey on a real display: Quorvel 1.0.0 installed by its install rule into a prefix
// shared with other programs (the programs in lib/quorvel, a link in bin), the local server offering
// a signed 1.0.1 (make e2e-release), the questions answered with the keyboard.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import {
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, before, test } from "node:test";
import { appBinary, isolatedEnv, screenshotDir, startXvfb } from "./support/desktop.mjs";
import { appServerPort, startServer } from "./support/stand-in.mjs";

const installTitle = "A new version of Quorvel is available! ";
const restartTitle = "Ready to Restart";
const args = ["--from-the-test", "two words"];

function releaseFolder() {
  const folder = process.env.QUORVEL_RELEASE;
  if (!folder) throw new Error("QUORVEL_RELEASE must name the signed 1.0.1 release (make e2e-release)");
  return folder;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, check, timeout = 60_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

let xvfb;
let env;
let home;
let server;
let apps;
const running = [];

before(async () => {
  xvfb = await startXvfb();
  ({ env, home } = isolatedEnv(xvfb.display));
  server = await startServer({ args: ["--releases", path.join(releaseFolder(), "releases")], port: appServerPort });
  mkdirSync(screenshotDir, { recursive: true });
});

after(async () => {
  await server?.stop();
  xvfb?.process.kill();
  rmSync(home, { recursive: true, force: true });
});

afterEach(() => {
  for (const pid of running.splice(0)) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  if (apps) rmSync(apps, { recursive: true, force: true });
});

// Files of other programs in the prefix, which no install or update of ours may touch.
const neighbours = {
  "bin/other-tool": "#!/bin/sh\n",
  "lib/other/libother.so": "not ours",
  "share/notes.txt": "the user's",
};

function writeNeighbours(prefix) {
  for (const [name, content] of Object.entries(neighbours)) {
    mkdirSync(path.dirname(path.join(prefix, name)), { recursive: true });
    writeFileSync(path.join(prefix, name), content);
  }
}

function assertNeighboursIntact(prefix) {
  for (const [name, content] of Object.entries(neighbours))
    assert.equal(readFileSync(path.join(prefix, name), "utf8"), content, name);
}

// The test build (1.0.0) installed by its own install rule into a fresh prefix with other
// programs in it: the programs and their marker in lib/quorvel, a link in bin.
function install() {
  apps = mkdtempSync(path.join(tmpdir(), "quorvel-apps-"));
  writeNeighbours(apps);
  execFileSync("cmake", ["--install", path.dirname(appBinary()), "--prefix", apps], { stdio: "ignore" });
  const bundle = path.join(apps, "lib", "quorvel");
  assert.deepEqual(readdirSync(bundle).sort(), [".quorvel-install", "quorvel", "quorvel-osascript", "quorvel-server"]);
  assert.equal(
    readFileSync(path.join(bundle, ".quorvel-install"), "utf8"),
    "quorvel\nquorvel-osascript\nquorvel-server\n",
  );
  assert.equal(readlinkSync(path.join(apps, "bin", "quorvel")), "../lib/quorvel/quorvel");
  assertNeighboursIntact(apps);
  return { bundle, link: path.join(apps, "bin", "quorvel") };
}

// Nothing beside the application folder: neither the staging folder nor the backup is left.
const assertNothingBeside = () => assert.deepEqual(readdirSync(path.join(apps, "lib")).sort(), ["other", "quorvel"]);

function start(executable) {
  const app = spawn(executable, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  running.push(app.pid);
  let output = "";
  app.stdout.on("data", (chunk) => (output += chunk));
  app.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => app.once("exit", (code, signal) => resolve({ code, signal })));
  return { app, exited, output: () => output };
}

const x = (command, commandArgs, stdio = "pipe") =>
  String(execFileSync(command, commandArgs, { env, timeout: 10_000, stdio }));

function findWindow(title) {
  try {
    const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    // A window closing while xdotool looks at it makes it print an X error: not ours to show.
    const found = x("xdotool", ["search", "--onlyvisible", "--name", `^${escaped}$`], ["ignore", "pipe", "ignore"]);
    return found.trim().split("\n")[0] || null;
  } catch {
    return null; // xdotool exits 1 when nothing matches
  }
}

function screenshotWindow(id, file) {
  const geometry = Object.fromEntries(
    x("xdotool", ["getwindowgeometry", "--shell", id])
      .trim()
      .split("\n")
      .map((line) => line.split("=")),
  );
  const crop = `${geometry.WIDTH}x${geometry.HEIGHT}+${geometry.X}+${geometry.Y}`;
  execFileSync("import", ["-display", xvfb.display, "-window", "root", "-crop", crop, "+repage", file], { env });
}

async function answer(title, key, screenshot) {
  const id = await until(`the question "${title}"`, () => findWindow(title));
  // The dialog draws a moment after it maps.
  await sleep(1000);
  if (screenshot) screenshotWindow(id, path.join(screenshotDir, screenshot));
  x("xdotool", ["windowfocus", "--sync", id]);
  x("xdotool", ["key", key]);
  await until(`the question "${title}" to close`, () => !findWindow(title), 10_000);
}

const requests = (pattern) => server.output().split("\n").filter((line) => pattern.test(line)).length;

function processArgs(pid) {
  return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
}

test('"Yes" twice: 1.0.1 replaces the folder, runs with the same arguments and finds nothing newer', async () => {
  const { bundle, link } = install();
  const executable = path.join(bundle, "quorvel");
  // Started as users start it: through the link, which the update must follow to the folder.
  const old = start(link);

  await answer(installTitle, "Return", "update-question.png");
  await answer(restartTitle, "Return", "update-restart.png");
  assert.deepEqual(await old.exited, { code: 0, signal: null });

  // The new process writes to the output it inherited from the old one.
  await until("the restarted app's own check", () => old.output().includes("update check: no newer release (running 1.0.1)"));
  const pid = Number(
    execFileSync("pgrep", ["-f", "-x", `${executable} ${args.join(" ")}`], { encoding: "utf8" }).trim(),
  );
  running.push(pid);
  assert.deepEqual(processArgs(pid), [executable, ...args]);

  // The release's files, and a marker of the updater's own that lists the same ones.
  const release = path.join(releaseFolder(), "Quorvel");
  assert.deepEqual(readdirSync(bundle).sort(), readdirSync(release).sort());
  for (const name of readdirSync(release))
    assert.ok(readFileSync(path.join(bundle, name)).equals(readFileSync(path.join(release, name))), name);
  assertNothingBeside();
  assertNeighboursIntact(apps);
  assert.equal(readlinkSync(link), "../lib/quorvel/quorvel");
  assert.equal(requests(/GET \/releases\.json /), 2);
  assert.equal(requests(/GET \/releases\/quorvel-1\.0\.1-[a-z0-9_]+-[a-z0-9_]+\.tar\.gz /), 1);
});

test('"Yes", then "No" to the restart: the old code runs on and the next start is 1.0.1', async () => {
  const { bundle } = install();
  const executable = path.join(bundle, "quorvel");
  const first = start(executable);

  await answer(installTitle, "Return");
  await answer(restartTitle, "Escape");
  await until("the check to end", () =>
    first.output().includes("update check: the new release was installed and runs from the next start (running 1.0.0)"),
  );
  assert.equal(first.app.exitCode, null);
  assert.ok(readFileSync(executable).equals(readFileSync(path.join(releaseFolder(), "Quorvel", "quorvel"))));
  first.app.kill("SIGTERM");
  await first.exited;

  const next = start(executable);
  await until("the new version's check", () => next.output().includes("update check: no newer release (running 1.0.1)"));
  assert.equal(findWindow(installTitle), null);
  next.app.kill("SIGTERM");
  await next.exited;
});

test('"No": nothing is downloaded, the app keeps running, and the next start asks again', async () => {
  const { bundle } = install();
  const executable = path.join(bundle, "quorvel");
  const before = readFileSync(executable);
  const archivesBefore = requests(/GET \/releases\/quorvel-/);

  for (let run = 0; run < 2; run++) {
    const app = start(executable);
    // Escape closes the question without its default answer.
    await answer(installTitle, "Escape");
    await until("the check to end", () =>
      app.output().includes("update check: the new release was declined (running 1.0.0)"),
    );
    assert.equal(app.app.exitCode, null);
    assert.equal(requests(/GET \/releases\/quorvel-/), archivesBefore);
    assert.ok(readFileSync(executable).equals(before));
    assertNothingBeside();
    app.app.kill("SIGTERM");
    await app.exited;
  }
});

test("a program put straight into a folder shared with other files is never offered an update", async () => {
  // As `cmake --install --prefix ~/.local` once laid it out: the programs beside everything else.
  apps = mkdtempSync(path.join(tmpdir(), "quorvel-apps-"));
  writeNeighbours(apps);
  for (const name of ["quorvel", "quorvel-osascript"]) {
    copyFileSync(path.join(path.dirname(appBinary()), name), path.join(apps, name));
    assert.ok(statSync(path.join(apps, name)).mode & 0o100);
  }
  const manifestsBefore = requests(/GET \/releases\.json /);

  const app = start(path.join(apps, "quorvel"));
  const off = `update check: off, ${apps} is not a folder the updater installed: it has no .quorvel-install`;
  const decided = await until("the check to decide", () =>
    app.output().includes(off) ? "off" : findWindow(installTitle) ? "offered" : null,
  );
  assert.equal(decided, "off");
  // The decision is made before any request: none was sent, and no question shows.
  assert.equal(requests(/GET \/releases\.json /), manifestsBefore);
  assert.equal(findWindow(installTitle), null);
  assert.equal(app.output().split("\n").filter((line) => line.includes("update check:")).length, 1);
  assert.equal(app.app.exitCode, null);
  app.app.kill("SIGTERM");
  await app.exited;
  assertNeighboursIntact(apps);
  assert.deepEqual(readdirSync(apps).sort(), ["bin", "lib", "quorvel", "quorvel-osascript", "share"]);
});
