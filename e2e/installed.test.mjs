// The app as users install it: `make install` and `make uninstall` in a throwaway home, and the
// Debian package that `make deb` wrote: its contents, lintian's verdict, and its program started
// from an unpacked copy.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { isolatedEnv, screenshotDir, startXvfb } from "./support/desktop.mjs";
import { eventually } from "./support/journey.mjs";

const repoRoot = path.resolve(import.meta.dirname, "..");
const bundleId = "dev.quorvel.Quorvel";
const iconSizes = [16, 24, 32, 48, 64, 128, 256, 512];
const programs = ["quorvel", "quorvel-osascript", "quorvel-server"];

function debFile() {
  const file = process.env.QUORVEL_DEB;
  if (!file) throw new Error("QUORVEL_DEB must name the package that make deb wrote");
  return file;
}

const cacheSetting = (build, name) =>
  readFileSync(path.join(repoRoot, build, "CMakeCache.txt"), "utf8").match(new RegExp(`^${name}:[A-Z]+=(.*)$`, "m"))?.[1];

let temp;
before(() => {
  temp = mkdtempSync(path.join(tmpdir(), "quorvel-installed-"));
  mkdirSync(screenshotDir, { recursive: true });
});
after(() => rmSync(temp, { recursive: true, force: true }));

// Every path under `root` with what it is: a folder, a link and its target, a file and its bytes' hash.
function snapshot(root) {
  const entries = {};
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const full = path.join(folder, name);
      const key = path.relative(root, full);
      const stat = lstatSync(full);
      if (stat.isSymbolicLink()) entries[key] = `link ${readlinkSync(full)}`;
      else if (stat.isDirectory()) {
        entries[key] = "folder";
        walk(full);
      } else entries[key] = `file ${createHash("sha256").update(readFileSync(full)).digest("hex")}`;
    }
  };
  walk(root);
  return entries;
}

// A PNG's size from its header, after checking that it is one.
function pngSize(file) {
  const bytes = readFileSync(file);
  assert.ok(bytes.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10])), `${file} is no PNG`);
  assert.equal(bytes.toString("latin1", 12, 16), "IHDR", file);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), colorType: bytes[25] };
}

// The keys of a desktop entry's groups.
function desktopEntry(file) {
  const groups = {};
  let group;
  for (const line of readFileSync(file, "utf8").split("\n")) {
    const header = line.match(/^\[(.+)\]$/);
    if (header) groups[(group = header[1])] = {};
    else if (line.includes("=") && group) groups[group][line.slice(0, line.indexOf("="))] = line.slice(line.indexOf("=") + 1);
  }
  return groups;
}

// The validators a desktop's software centre and menu go by; infos and hints do not fail them.
function assertValid(file) {
  const desktop = file.endsWith(".desktop");
  const run = desktop
    ? spawnSync("desktop-file-validate", [file], { encoding: "utf8" })
    : spawnSync("appstreamcli", ["validate", "--no-net", "--no-color", file], { encoding: "utf8" });
  const output = run.stdout + run.stderr;
  assert.equal(run.status, 0, output);
  if (desktop) assert.doesNotMatch(output, /error|warning/, output);
}

function assertDesktopFiles(share, exec, version) {
  const entryFile = path.join(share, "applications", `${bundleId}.desktop`);
  assertValid(entryFile);
  const entry = desktopEntry(entryFile);
  const main = entry["Desktop Entry"];
  assert.equal(main.Exec, exec);
  assert.equal(main.Icon, bundleId);
  assert.equal(main.GenericName, "Writing Assistant");
  assert.equal(main.Categories, "Office;Utility;");
  assert.equal(main.StartupNotify, "true");
  assert.ok(main.Keywords && main.Comment && main.Name, JSON.stringify(main));
  const action = main.Actions.split(";").find((name) => entry[`Desktop Action ${name}`]?.Name === "Capture Selection");
  assert.ok(action, `no "Capture Selection" action in ${JSON.stringify(entry)}`);
  assert.equal(entry[`Desktop Action ${action}`].Exec, `${exec} --capture`);

  const metainfo = path.join(share, "metainfo", `${bundleId}.metainfo.xml`);
  assertValid(metainfo);
  const xml = readFileSync(metainfo, "utf8");
  assert.match(xml, new RegExp(`<release version="${version.replaceAll(".", "\\.")}" date="\\d{4}-\\d\\d-\\d\\d"`));
  assert.match(xml, new RegExp(`<launchable type="desktop-id">${bundleId}\\.desktop</launchable>`));

  for (const size of iconSizes) {
    const icon = path.join(share, "icons", "hicolor", `${size}x${size}`, "apps", `${bundleId}.png`);
    assert.deepEqual(pngSize(icon), { width: size, height: size, colorType: 6 }, icon);
  }
  return main;
}

// make, as a user runs it, in the home given (no make of the test run around it).
function runMake(target, env) {
  const clean = { ...process.env, ...env };
  for (const name of ["MAKEFLAGS", "MFLAGS", "MAKELEVEL", "INSTALL_DIR", "INSTALL_BIN"]) delete clean[name];
  for (const [name, value] of Object.entries(clean)) if (value === undefined) delete clean[name];
  const run = spawnSync("make", ["--no-print-directory", "-C", repoRoot, target], { env: clean, encoding: "utf8" });
  return { status: run.status, output: `make ${target}:\n${run.stdout}\n${run.stderr}` };
}

function make(target, env) {
  const run = runMake(target, env);
  assert.equal(run.status, 0, run.output);
}

// A make that must stop with an error; its output.
function makeRefused(target, env) {
  const run = runMake(target, env);
  assert.notEqual(run.status, 0, run.output);
  return run.output;
}

function writeFiles(root, files) {
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    writeFileSync(path.join(root, name), content);
  }
}

const homes = [
  { name: "an empty home, the XDG defaults", xdg: false, before: {} },
  {
    name: "a home with other apps and the user's data, XDG folders of its own",
    xdg: true,
    before: {
      "xdg-data/dev.quorvel.Quorvel/main.data": '{"quorvel-settings":{}}',
      "xdg-data/quorvel-server/quorvel-server.sqlite3": "the server's data",
      "xdg-data/applications/other.desktop": "[Desktop Entry]\nType=Application\nName=Other\nExec=other\nMimeType=text/plain;\n",
      "xdg-data/icons/hicolor/48x48/apps/other.png": readFileSync(path.join(repoRoot, "assets", "icons", "tray.png")),
      "xdg-config/autostart/other.desktop": "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n",
      ".local/bin/other-tool": "#!/bin/sh\n",
    },
  },
];

for (const home of homes) {
  test(`make install, then make uninstall, in ${home.name}: nothing left but what was there`, () => {
    const root = mkdtempSync(path.join(temp, "home-"));
    writeFiles(root, home.before);
    const env = home.xdg
      ? { HOME: root, XDG_DATA_HOME: path.join(root, "xdg-data"), XDG_CONFIG_HOME: path.join(root, "xdg-config") }
      : { HOME: root, XDG_DATA_HOME: undefined, XDG_CONFIG_HOME: undefined };
    const share = env.XDG_DATA_HOME ?? path.join(root, ".local", "share");
    const config = env.XDG_CONFIG_HOME ?? path.join(root, ".config");
    // A desktop with other apps has their caches already.
    if (home.xdg) {
      execFileSync("update-desktop-database", [path.join(share, "applications")]);
      execFileSync("gtk-update-icon-cache", ["-q", "-t", "-f", path.join(share, "icons", "hicolor")]);
    }
    const beforeInstall = snapshot(root);

    make("install", env);
    const folder = path.join(root, ".local", "opt", "Quorvel");
    assert.deepEqual(readdirSync(folder).sort(), [".quorvel-install", ...programs]);
    assert.equal(readFileSync(path.join(folder, ".quorvel-install"), "utf8"), programs.map((p) => `${p}\n`).join(""));
    assert.equal(readlinkSync(path.join(root, ".local", "bin", "quorvel")), path.join(folder, "quorvel"));
    assertDesktopFiles(share, path.join(folder, "quorvel"), cacheSetting("build/package", "QUORVEL_VERSION"));
    assert.ok(existsSync(path.join(share, "icons", "hicolor", "icon-theme.cache")));
    // As the settings screen's "Start at login" writes it.
    writeFiles(config, { [`autostart/${bundleId}.desktop`]: readFileSync(path.join(share, "applications", `${bundleId}.desktop`)) });

    make("uninstall", env);
    assert.deepEqual(snapshot(root), beforeInstall);
  });
}

test("uninstall leaves a folder that is not ours, and a link the user pointed elsewhere", () => {
  const root = mkdtempSync(path.join(temp, "home-"));
  const files = { ".local/opt/Quorvel/notes.txt": "the user's", ".local/bin/quorvel": "#!/bin/sh\n" };
  writeFiles(root, files);
  const beforeUninstall = snapshot(root);
  make("uninstall", { HOME: root, XDG_DATA_HOME: undefined, XDG_CONFIG_HOME: undefined });
  assert.deepEqual(snapshot(root), beforeUninstall);
});

const defaultHome = (root) => ({ HOME: root, XDG_DATA_HOME: undefined, XDG_CONFIG_HOME: undefined });

test("files of the user's in the application folder survive an install over it and the uninstall", () => {
  const root = mkdtempSync(path.join(temp, "home-"));
  const folder = path.join(root, ".local", "opt", "Quorvel");
  const own = { "notes.txt": "the user's", "drafts/monday.txt": "a draft" };
  make("install", defaultHome(root));
  writeFiles(folder, own);

  make("install", defaultHome(root));
  assert.deepEqual(readdirSync(folder).sort(), [".quorvel-install", "drafts", "notes.txt", ...programs].sort());
  assert.equal(readFileSync(path.join(folder, ".quorvel-install"), "utf8"), programs.map((p) => `${p}\n`).join(""));
  assert.equal(readlinkSync(path.join(root, ".local", "bin", "quorvel")), path.join(folder, "quorvel"));

  // Only what the install put there goes; the folder stays for the user's files.
  make("uninstall", defaultHome(root));
  const expected = mkdtempSync(path.join(temp, "expected-"));
  writeFiles(path.join(expected, ".local", "opt", "Quorvel"), own);
  assert.deepEqual(snapshot(root), snapshot(expected));
});

const foreignPrograms = [
  { name: "a program of the user's", make: (file) => writeFileSync(file, "#!/bin/sh\necho mine\n") },
  { name: "a link to another program", make: (file) => symlinkSync("/usr/bin/true", file) },
  { name: "a link to nothing", make: (file) => symlinkSync("/nonexistent/quorvel", file) },
];
for (const foreign of foreignPrograms) {
  test(`install stops at ${foreign.name} in INSTALL_BIN/quorvel and touches nothing`, () => {
    const root = mkdtempSync(path.join(temp, "home-"));
    mkdirSync(path.join(root, ".local", "bin"), { recursive: true });
    const link = path.join(root, ".local", "bin", "quorvel");
    foreign.make(link);
    const beforeInstall = snapshot(root);
    const output = makeRefused("install", defaultHome(root));
    assert.match(output, new RegExp(`user-install: ${link} is .*not the link this install makes: not replacing it`));
    assert.deepEqual(snapshot(root), beforeInstall);
  });
}

test("a folder whose marker is not valid is neither replaced nor removed", () => {
  const root = mkdtempSync(path.join(temp, "home-"));
  writeFiles(root, {
    ".local/opt/Quorvel/.quorvel-install": "quorvel\n../notes.txt\n",
    ".local/opt/Quorvel/quorvel": "an older program",
    ".local/opt/notes.txt": "the user's",
  });
  const beforeAll = snapshot(root);
  for (const target of ["install", "uninstall"]) {
    assert.match(makeRefused(target, defaultHome(root)), /\.quorvel-install is not valid: it lists "\.\.\/notes\.txt"/);
    assert.deepEqual(snapshot(root), beforeAll, target);
  }
});

test("the package: its files, links and Depends, lintian, and its program started from an unpacked copy", async () => {
  const deb = debFile();
  const version = cacheSetting("build/release-check", "QUORVEL_VERSION");
  const field = (name) => execFileSync("dpkg-deb", ["-f", deb, name], { encoding: "utf8" }).trim();
  assert.equal(field("Package"), "quorvel");
  assert.equal(field("Version"), version);
  assert.equal(path.basename(deb), `quorvel_${version}_${field("Architecture")}.deb`);
  const depends = field("Depends").split(/,\s*/);
  for (const library of [/^libwebkit2gtk-4\.1-0 /, /^libgtk-3-0 /, /^libc6 /])
    assert.ok(depends.some((d) => library.test(d)), `${library} in ${depends}`);

  // The listing: every file where it belongs, the links into /opt, no update marker.
  const listing = execFileSync("dpkg-deb", ["-c", deb], { encoding: "utf8" }).trim().split("\n");
  const entries = Object.fromEntries(
    listing
      .map((line) => line.split(/\s+/).slice(5).join(" "))
      .filter((name) => !name.endsWith("/"))
      .map((name) => name.replace(/^\.\//, "/").split(" -> ")),
  );
  const expected = {
    ...Object.fromEntries(programs.map((p) => [`/opt/quorvel/${p}`, undefined])),
    "/usr/bin/quorvel": "/opt/quorvel/quorvel",
    "/usr/bin/quorvel-server": "/opt/quorvel/quorvel-server",
    [`/usr/share/applications/${bundleId}.desktop`]: undefined,
    [`/usr/share/metainfo/${bundleId}.metainfo.xml`]: undefined,
    ...Object.fromEntries(iconSizes.map((s) => [`/usr/share/icons/hicolor/${s}x${s}/apps/${bundleId}.png`, undefined])),
    "/usr/share/doc/quorvel/copyright": undefined,
    "/usr/share/doc/quorvel/changelog.gz": undefined,
    "/usr/share/lintian/overrides/quorvel": undefined,
  };
  assert.deepEqual(entries, expected);
  assert.equal(execFileSync("dpkg-deb", ["-I", deb], { encoding: "utf8" }).match(/\b(pre|post)(inst|rm)\b/), null);

  // No error; every warning left is one the README explains.
  const lint = spawnSync("lintian", ["--no-tag-display-limit", deb], { encoding: "utf8" });
  const tags = lint.stdout.trim().split("\n").filter(Boolean);
  assert.deepEqual(tags.filter((line) => line.startsWith("E:")), [], lint.stdout + lint.stderr);
  const readme = readFileSync(path.join(repoRoot, "README.md"), "utf8");
  for (const line of tags.filter((l) => l.startsWith("W:"))) {
    const tag = line.split(" ")[2];
    assert.ok(readme.includes(`\`${tag}\``), `the README names no reason for lintian's ${line}`);
  }

  const unpacked = mkdtempSync(path.join(temp, "deb-"));
  execFileSync("dpkg-deb", ["-x", deb, unpacked]);
  const main = assertDesktopFiles(path.join(unpacked, "usr", "share"), "/usr/bin/quorvel", version);
  for (const program of programs)
    assert.ok(lstatSync(path.join(unpacked, "opt", "quorvel", program)).mode & 0o111, program);

  const xvfb = await startXvfb();
  const { home, env } = isolatedEnv(xvfb.display);
  const app = spawn(path.join(unpacked, "opt", "quorvel", "quorvel"), [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  app.stdout.on("data", (chunk) => (output += chunk));
  app.stderr.on("data", (chunk) => (output += chunk));
  const x = (command, args) => execFileSync(command, args, { env, encoding: "utf8", timeout: 10_000 });
  try {
    const window = await eventually(() => {
      try {
        return x("xdotool", ["search", "--onlyvisible", "--name", "^Quorvel$"]).trim().split("\n")[0];
      } catch {
        return null; // nothing matches yet
      }
    }, "the packaged app's window", 60_000);
    // The menu entry's StartupWMClass is what the window really reports.
    assert.match(x("xprop", ["-id", window, "WM_CLASS"]), new RegExp(`= "${bundleId}", "${main.StartupWMClass}"\\n`));
    await eventually(() => output.includes("update check:"), "the update check's decision", 30_000);
    const lines = output.split("\n").filter((line) => line.includes("update check:"));
    assert.deepEqual(lines, [
      "update check: off, this build has no update endpoint: it is updated by whoever installed it, such as the package manager",
    ]);
    // The page draws a moment after the window maps.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const geometry = Object.fromEntries(
      x("xdotool", ["getwindowgeometry", "--shell", window]).trim().split("\n").map((line) => line.split("=")),
    );
    const crop = `${geometry.WIDTH}x${geometry.HEIGHT}+${geometry.X}+${geometry.Y}`;
    x("import", ["-display", xvfb.display, "-window", "root", "-crop", crop, "+repage", path.join(screenshotDir, "deb-window.png")]);
    assert.equal(app.exitCode, null, output);
  } finally {
    const exited = new Promise((resolve) => (app.exitCode !== null ? resolve() : app.once("exit", resolve)));
    app.kill("SIGTERM");
    await exited;
    xvfb.process.kill();
    rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
});
