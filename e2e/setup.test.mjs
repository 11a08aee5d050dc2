// The Node.js versions the build takes: setup's check (scripts/node-env) and CMake's configure
// refuse a node that some package of the lock files would not run on.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

const repoRoot = path.resolve(import.meta.dirname, "..");

let temp;
before(() => (temp = mkdtempSync(path.join(tmpdir(), "quorvel-setup-"))));
after(() => rmSync(temp, { recursive: true, force: true }));

// A node that only tells its version.
function fakeNode(version) {
  const folder = mkdtempSync(path.join(temp, "node-"));
  const program = path.join(folder, "node");
  writeFileSync(program, `#!/bin/sh\necho '${version}'\n`);
  chmodSync(program, 0o755);
  return program;
}

const accepted = (program) =>
  spawnSync("bash", ["-c", 'source scripts/node-env && node_accepted "$1"', "check", program], { cwd: repoRoot }).status === 0;

const versions = [
  ["v18.20.4", false], // Debian 12's own
  ["v20.0.0", false],
  ["v20.18.3", false],
  ["v20.19.0", true],
  ["v20.20.2", true],
  ["v21.7.3", false],
  ["v22.12.0", false],
  ["v22.13.0", true],
  ["v23.11.0", false],
  ["v24.0.0", true],
  ["v26.1.0", true],
  ["not a version", false],
];

test("setup's check takes only the versions the lock files' packages accept", () => {
  for (const [version, expected] of versions) assert.equal(accepted(fakeNode(version)), expected, version);
  assert.equal(accepted(path.join(temp, "no-such-node")), false);
});

test("configuring refuses a node the client's tools would not run on, and says which", () => {
  const node = fakeNode("v20.18.3");
  const build = path.join(temp, "build");
  mkdirSync(build);
  const run = spawnSync("cmake", ["-S", repoRoot, "-B", build, "-G", "Ninja", `-DQUORVEL_NODE=${node}`, "-DQUORVEL_BUILD_TESTS=OFF"], {
    encoding: "utf8",
  });
  assert.notEqual(run.status, 0, run.stdout);
  // CMake wraps its message's lines.
  assert.ok(
    run.stderr.replace(/\s+/g, " ").includes(`needs Node.js 20.19+, 22.13+ or 24+; ${node} is v20.18.3`),
    run.stderr,
  );
});
