// What the server keeps is its owner's alone: the data folder and the database's files are closed to
// other users of the machine, and a magic link is shown on a terminal, whose reader started the server,
// but never written to output that goes elsewhere (the app's log file).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { serverBinary, signIn, startServer, testStore } from "../support/stand-in.mjs";

const mode = (file) => (statSync(file).mode & 0o777).toString(8);
const sqliteOnly = testStore === "postgresql" && "the PostgreSQL store keeps no files of its own";

function askForLink(url, email) {
  return fetch(`${url}/api/auth/otp`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email, redirect_to: "http://localhost:5151" }),
  });
}

async function eventually(check, what) {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
}

test("the data folder is 0700 and the database, its WAL and its shared memory 0600, also where an older server left them open", { skip: sqliteOnly }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), "quorvel-private-"));
  try {
    const data = path.join(root, "share", "quorvel-server");
    const database = path.join(data, "quorvel-server.sqlite3");
    const expectPrivate = async () => {
      const server = await startServer({ data });
      try {
        // A write, so that the WAL and its index exist.
        await signIn(server, { email: "private@example.com" });
        assert.deepEqual(
          [data, database, `${database}-wal`, `${database}-shm`].map(mode),
          ["700", "600", "600", "600"],
        );
      } finally {
        await server.stop();
      }
    };
    await expectPrivate();
    // As a server before these rules left them.
    chmodSync(data, 0o755);
    chmodSync(database, 0o644);
    await expectPrivate();

    // A folder given that holds other things is not the server's to close; its database still is.
    const shared = path.join(root, "projects");
    mkdirSync(shared, { mode: 0o755 });
    chmodSync(shared, 0o755);
    writeFileSync(path.join(shared, "notes.txt"), "mine\n");
    const server = await startServer({ data: shared });
    await server.stop();
    assert.deepEqual([mode(shared), mode(path.join(shared, "quorvel-server.sqlite3"))], ["755", "600"]);
    assert.equal(existsSync(path.join(shared, "notes.txt")), true);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test("a magic link is never in output that goes to a pipe or a file", async () => {
  const server = await startServer();
  try {
    assert.equal((await askForLink(server.url, "piped@example.com")).status, 200);
    const [mail] = server.query("SELECT link FROM outbox");
    const token = new URL(mail.link).searchParams.get("token");
    assert.match(server.output(), /mail to piped@example\.com: its link is in the outbox\n/);
    assert.equal(server.output().includes(token), false);
  } finally {
    await server.stop();
  }
});

test("on a terminal, as make run shows it, the magic link is printed", async () => {
  const data = mkdtempSync(path.join(tmpdir(), "quorvel-terminal-"));
  // `script` gives the server a terminal of its own, as a shell window would.
  const child = spawn("script", ["-qefc", `exec '${serverBinary()}' --port 0 --data '${data}'`, "/dev/null"], {
    env: { PATH: process.env.PATH, HOME: data, TERM: "dumb" },
    stdio: ["pipe", "pipe", "pipe"],
    detached: true,
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  try {
    await eventually(() => /listening on http:\/\/[\d.]+:\d+/.test(output), "the server to listen");
    const url = /listening on (http:\/\/[\d.]+:\d+)/.exec(output)[1];
    assert.equal((await askForLink(url, "terminal@example.com")).status, 200);
    await eventually(() => output.includes("mail to terminal@example.com"), "the mail line");
    const printed = /mail to terminal@example\.com: sign in with (\S+)/.exec(output);
    assert.ok(printed, output);
    assert.equal(new URL(printed[1]).searchParams.get("type"), "magiclink");
    const opened = await fetch(printed[1], { redirect: "manual" });
    assert.equal(opened.status, 303);
    assert.ok(new URLSearchParams(new URL(opened.headers.get("location")).hash.slice(1)).get("access_token"));
  } finally {
    const exited = new Promise((resolve) => child.once("exit", resolve));
    process.kill(-child.pid, "SIGTERM");
    await exited;
    rmSync(data, { recursive: true, force: true });
  }
});
