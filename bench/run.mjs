// make bench: the app beside the smallest program of its engine (the floor) and a Chromium app
// window, each started in turn under one Xvfb with a fresh home, then the sizes and the in-process
// timings. Prints one table; see bench/README.md for what each figure is.
//
// Environment: BENCH_ROUNDS (default 10), BENCH_QUICK=1 (one round, short waits), BENCH_APP_BUILD
// (default build/app), BENCH_BUILD (default build/bench: the floor, the closer, scratch files),
// BENCH_TRACE_HIDDEN=<seconds> (instead of the table: the hidden app's CPU per thread and second).
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import zlib from "node:zlib";
import { isolatedEnv, startXvfb } from "../e2e/support/desktop.mjs";

const repoRoot = path.resolve(import.meta.dirname, "..");
const quick = process.env.BENCH_QUICK === "1";
const rounds = quick ? 1 : Number(process.env.BENCH_ROUNDS || 10);
const appBuild = path.resolve(repoRoot, process.env.BENCH_APP_BUILD || "build/app");
const benchBuild = path.resolve(repoRoot, process.env.BENCH_BUILD || "build/bench");
const clientDist = path.join(appBuild, "client-dist");
// The automation build (no sanitizers) that WebDriver drives for the bridge and capture figures.
const drivenAppBuild = path.resolve(repoRoot, process.env.BENCH_DRIVEN_BUILD || "build/bench-app");
// After load, before memory is read; and the window over which idle CPU is counted.
const settleMs = quick ? 3_000 : 10_000;
const idleMs = quick ? 3_000 : 10_000;
// After the app's window is closed, before its hidden idle CPU is counted. WebKit does its own
// work after a page leaves its window: 10 s later the web process trims its heap, 20 s later the
// UI process asks it whether it still responds (again after 40, 80, 160 s...). The window starts
// after both; its memory is read when the window ends.
const hideSettleMs = quick ? 3_000 : 22_000;
const loadTimeoutMs = 60_000;
const clockTicks = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());

function log(line) {
  process.stderr.write(`bench: ${line}\n`);
}

// --- the floor's page server: client-dist over loopback HTTP, index.html for unknown paths ---------
const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
  ".woff2": "font/woff2",
};

function startPageServer(root) {
  const server = http.createServer((request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, "http://localhost").pathname);
    let file = path.join(root, path.normalize(urlPath));
    if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) file = path.join(root, "index.html");
    response.writeHead(200, { "content-type": contentTypes[path.extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// --- the process tree of a contender ---------------------------------------------------------------
function readStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    // The command name may hold spaces and parentheses; the fields after the last ")" do not.
    const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null; // gone meanwhile
  }
}

function processTree(root) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readStat(name);
    if (!stat) continue;
    if (!children.has(stat.ppid)) children.set(stat.ppid, []);
    children.get(stat.ppid).push(Number(name));
  }
  const tree = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    tree.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return tree;
}

// Fields of smaps_rollup summed over the tree, in KiB.
function rollupKiB(root, fields) {
  let total = 0;
  for (const pid of processTree(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      for (const field of fields) {
        const match = new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(rollup);
        if (match) total += Number(match[1]);
      }
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

const pssKiB = (root) => rollupKiB(root, ["Pss"]);
// What the tree has written and only it holds (without swap, never reclaimed): unlike PSS, it
// moves neither with other programs of the same engine sharing its libraries nor with the kernel
// dropping clean library pages from the page cache, which swings PSS here by up to 70 MiB.
const privateDirtyKiB = (root) => rollupKiB(root, ["Private_Dirty"]);

function cpuTicks(root) {
  const ticks = new Map();
  for (const pid of processTree(root)) {
    const stat = readStat(pid);
    if (stat) ticks.set(pid, stat.ticks);
  }
  return ticks;
}

// CPU use of all processes of the tree over `ms` of wall time: milliseconds per second over the
// whole window, and milliseconds spent in its second half. A process that starts meanwhile counts
// whole, one that ends meanwhile loses only its last interval.
async function idleCpu(root, ms) {
  const ticksSince = (before, after) => {
    let ticks = 0;
    for (const [pid, value] of after) ticks += value - (before.get(pid) ?? 0);
    return (ticks * 1000) / clockTicks;
  };
  const before = cpuTicks(root);
  const start = performance.now();
  await sleep(ms / 2);
  const middle = cpuTicks(root);
  await sleep(Math.max(0, ms - (performance.now() - start)));
  const after = cpuTicks(root);
  const elapsed = performance.now() - start;
  return { perSecond: (ticksSince(before, after) / elapsed) * 1000, lastHalf: ticksSince(middle, after) };
}

// Run time of every thread of the tree in milliseconds, from the scheduler's own nanosecond count
// (ticks are 10 ms, too coarse to see a wake-up of a millisecond).
function threadTimes(root) {
  const times = new Map();
  for (const pid of processTree(root)) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue; // gone meanwhile
    }
    for (const tid of tids) {
      try {
        const name = (file) => readFileSync(file, "utf8").trim();
        const runNs = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").split(" ")[0]);
        times.set(`${name(`/proc/${pid}/comm`)}[${pid}] ${name(`/proc/${pid}/task/${tid}/comm`)}[${tid}]`, runNs / 1e6);
      } catch {
        // gone meanwhile
      }
    }
  }
  return times;
}

// --- contenders ----------------------------------------------------------------------------------
// The journeys' throwaway home, plus what a contender needs on top.
function freshEnv(display, extra = {}) {
  const { home, env } = isolatedEnv(display);
  return { home, env: { ...env, ...extra } };
}

function launch(command, args, env) {
  // Its own process group, so that stopping it reaches every helper it left behind.
  const child = spawn(command, args, { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  child.stderr.resume();
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return { child, exited };
}

// Resolves with the milliseconds from `start` to the first stdout line holding `marker`.
function lineAfter(child, marker, start) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`no "${marker}" within ${loadTimeoutMs} ms`)), loadTimeoutMs);
    child.stdout.on("data", (chunk) => {
      if (text === null) return;
      text += chunk.toString();
      if (text.includes(marker)) {
        const ms = performance.now() - start;
        text = null;
        clearTimeout(timer);
        resolve(ms);
      }
    });
    child.once("exit", (code) => reject(new Error(`exited with ${code} before "${marker}"`)));
  });
}

async function stop(run) {
  const tree = processTree(run.child.pid);
  const signal = (name) => {
    try {
      process.kill(-run.child.pid, name);
    } catch {
      // the group is gone
    }
    for (const pid of tree) {
      try {
        process.kill(pid, name);
      } catch {
        // gone
      }
    }
  };
  signal("SIGTERM");
  const ended = await Promise.race([run.exited.then(() => true), sleep(5_000).then(() => false)]);
  await sleep(300);
  if (!ended || tree.some((pid) => existsSync(`/proc/${pid}`))) signal("SIGKILL");
  await run.exited;
}

function x(display, command, args) {
  return execFileSync(command, args, { env: { ...process.env, DISPLAY: display }, timeout: 10_000 }).toString();
}

function visibleWindows(display, pid) {
  try {
    return x(display, "xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "."]).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

const contenders = {
  app: {
    async start(display) {
      const { home, env } = freshEnv(display, { G_MESSAGES_DEBUG: "Quorvel" });
      const start = performance.now();
      const run = launch(path.join(appBuild, "quorvel"), [], env);
      const loadMs = await lineAfter(run.child, "first load finished: quorvel://localhost/index.html", start);
      return { run, home, loadMs };
    },
    // Closing the window hides it; the app stays in the tray.
    async hide(display, run) {
      const windows = visibleWindows(display, run.child.pid);
      // None found would mean the search is wrong, not that the window is hidden.
      if (windows.length === 0) return false;
      for (const window of windows) x(display, path.join(benchBuild, "close-window"), [window]);
      const deadline = Date.now() + 3_000;
      while (Date.now() < deadline) {
        if (visibleWindows(display, run.child.pid).length === 0) return true;
        await sleep(100);
      }
      return false;
    },
  },
  floor: {
    async start(display, pageUrl) {
      const { home, env } = freshEnv(display);
      const start = performance.now();
      const run = launch(path.join(benchBuild, "floor"), [pageUrl], env);
      const loadMs = await lineAfter(run.child, "floor: first load finished", start);
      return { run, home, loadMs };
    },
  },
  chromium: {
    async start(display, pageUrl) {
      const { home, env } = freshEnv(display);
      const profile = path.join(home, "chromium-profile");
      const args = [
        `--app=${pageUrl}`,
        `--user-data-dir=${profile}`,
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-gpu",
        "--password-store=basic",
        "--disable-background-networking",
        "--disable-component-update",
        "--window-size=450,600",
        // Port 0: Chromium picks a free one and writes it into DevToolsActivePort in the profile.
        "--remote-debugging-port=0",
      ];
      // Chromium refuses root without this (the machines here run the bench as root).
      if (process.getuid() === 0) args.push("--no-sandbox");
      const startEpoch = Date.now();
      const run = launch("/usr/bin/chromium", args, env);
      const loadEventEnd = await chromiumLoadEventEnd(profile, pageUrl, run);
      return { run, home, loadMs: loadEventEnd - startEpoch };
    },
  },
};

// The page's performance.timing.loadEventEnd (epoch milliseconds), read over the DevTools protocol
// once the page says its load event has ended.
async function chromiumLoadEventEnd(profile, pageUrl, run) {
  const deadline = Date.now() + loadTimeoutMs;
  const portFile = path.join(profile, "DevToolsActivePort");
  let socket;
  try {
    while (Date.now() < deadline) {
      if (run.child.exitCode !== null) throw new Error(`chromium exited with ${run.child.exitCode}`);
      await sleep(50);
      if (!socket) {
        if (!existsSync(portFile)) continue;
        const port = readFileSync(portFile, "utf8").split("\n")[0];
        if (!port) continue;
        let targets;
        try {
          targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
        } catch {
          continue;
        }
        const page = targets.find((target) => target.type === "page" && target.url.startsWith(pageUrl));
        if (!page) continue;
        socket = await openSocket(page.webSocketDebuggerUrl);
      }
      const value = await evaluate(socket, `document.readyState === "complete" ? performance.timing.loadEventEnd : 0`);
      if (value > 0) return value;
    }
    throw new Error(`chromium did not finish loading within ${loadTimeoutMs} ms`);
  } finally {
    socket?.close();
  }
}

function openSocket(url) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url);
    socket.nextId = 1;
    socket.waiting = new Map();
    socket.onmessage = (event) => {
      const message = JSON.parse(event.data);
      socket.waiting.get(message.id)?.(message);
      socket.waiting.delete(message.id);
    };
    socket.onopen = () => resolve(socket);
    socket.onerror = () => reject(new Error(`cannot open ${url}`));
  });
}

function evaluate(socket, expression) {
  const id = socket.nextId++;
  return new Promise((resolve, reject) => {
    socket.waiting.set(id, (message) =>
      message.error ? reject(new Error(message.error.message)) : resolve(message.result.result.value),
    );
    socket.send(JSON.stringify({ id, method: "Runtime.evaluate", params: { expression, returnByValue: true } }));
  });
}

async function measure(name, display, pageUrl) {
  const contender = contenders[name];
  const { run, home, loadMs } = await contender.start(display, pageUrl);
  const figures = { start: loadMs };
  try {
    await sleep(settleMs);
    figures.pss = pssKiB(run.child.pid) / 1024;
    figures.private = privateDirtyKiB(run.child.pid) / 1024;
    figures.cpuShown = (await idleCpu(run.child.pid, idleMs)).perSecond;
    if (contender.hide) {
      if (await contender.hide(display, run)) {
        await sleep(hideSettleMs);
        const hidden = await idleCpu(run.child.pid, idleMs);
        figures.cpuHidden = hidden.perSecond;
        figures.cpuHiddenLastHalf = hidden.lastHalf;
        figures.pssHidden = pssKiB(run.child.pid) / 1024;
        figures.privateHidden = privateDirtyKiB(run.child.pid) / 1024;
        figures.processesHidden = processTree(run.child.pid).length;
      } else {
        log(`${name}: no visible window found or it stayed visible; no hidden idle figure this round`);
      }
    }
  } finally {
    await stop(run);
    rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
  return figures;
}

// --- where the hidden app's CPU goes (BENCH_TRACE_HIDDEN=<seconds>) ----------------------------------
// Starts the app, hides its window 10 s after load and prints, each second, every thread that ran
// in that second and for how long. This is how the bench's hidden window was placed.
async function traceHidden(seconds) {
  const xvfb = await startXvfb({ screen: "1280x800x24" });
  const { run, home } = await contenders.app.start(xvfb.display);
  try {
    await sleep(settleMs);
    if (!(await contenders.app.hide(xvfb.display, run))) throw new Error("the app's window did not hide");
    const hiddenAt = performance.now();
    let before = threadTimes(run.child.pid);
    for (let second = 1; second <= seconds; second++) {
      await sleep(Math.max(0, hiddenAt + second * 1000 - performance.now()));
      const after = threadTimes(run.child.pid);
      const ran = [...after]
        .map(([thread, ms]) => [thread, ms - (before.get(thread) ?? 0)])
        .filter(([, ms]) => ms >= 0.01)
        .map(([thread, ms]) => `${thread} ${ms.toFixed(2)}`);
      console.log(`${String(second).padStart(4)} s hidden: ${ran.length ? ran.join(", ") : "-"}`);
      before = after;
    }
  } finally {
    await stop(run);
    rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    xvfb.process.kill();
  }
}

// --- sizes -------------------------------------------------------------------------------------------
const brotliKiB = (bytes) => zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length / 1024;

// What the page shell loads before any code of ours runs: its module script, the modules it
// preloads (the build lists the entry's whole static import graph there) and its stylesheets.
// Chunks loaded on demand (import()) are not in it.
function initialAssets(html) {
  const paths = new Set();
  for (const tag of html.match(/<(script|link)\b[^>]*>/g) ?? []) {
    const attribute = (name) => new RegExp(`\\s${name}="([^"]*)"`).exec(tag)?.[1];
    const rel = attribute("rel");
    const href = tag.startsWith("<script") ? attribute("src") : rel === "modulepreload" || rel === "stylesheet" ? attribute("href") : undefined;
    if (href?.startsWith("/")) paths.add(href);
  }
  return [...paths];
}

function sizes() {
  const stripped = path.join(benchBuild, "quorvel.stripped");
  execFileSync("strip", ["-o", stripped, path.join(appBuild, "quorvel")]);
  const result = { binary: statSync(stripped).size / 1024 };
  const assets = path.join(clientDist, "assets");
  for (const extension of [".js", ".css"]) {
    const files = readdirSync(assets).filter((name) => name.endsWith(extension));
    const bytes = files.map((file) => readFileSync(path.join(assets, file)));
    result[extension] = {
      files: files.length,
      raw: bytes.reduce((sum, b) => sum + b.length, 0) / 1024,
      brotli: bytes.reduce((sum, b) => sum + brotliKiB(b), 0),
    };
  }
  const initial = initialAssets(readFileSync(path.join(clientDist, "index.html"), "utf8")).map((href) =>
    readFileSync(path.join(clientDist, href)),
  );
  result.initial = {
    files: initial.length,
    raw: initial.reduce((sum, b) => sum + b.length, 0) / 1024,
    brotli: initial.reduce((sum, b) => sum + brotliKiB(b), 0),
  };
  return result;
}

// --- the in-process timings (Google Benchmark) ----------------------------------------------------------
function inProcess() {
  const io = path.join(benchBuild, "io");
  rmSync(io, { recursive: true, force: true });
  mkdirSync(io, { recursive: true });
  const args = ["--benchmark_format=json", `--benchmark_repetitions=${rounds}`];
  if (quick) args.push("--benchmark_min_time=0.05");
  const output = execFileSync(path.join(appBuild, "asset_handler_bench"), args, {
    env: { ...process.env, QUORVEL_BENCH_DIR: io },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const report = JSON.parse(output.toString());
  const runs = {};
  for (const entry of report.benchmarks) {
    if (entry.run_type !== "iteration") continue;
    if (entry.error_occurred) throw new Error(`${entry.name}: ${entry.error_message}`);
    const toMicroseconds = { ns: 1e-3, us: 1, ms: 1e3, s: 1e6 }[entry.time_unit];
    (runs[entry.run_name] ??= []).push(entry.real_time * toMicroseconds);
  }
  return runs;
}

// --- the figures that need the page driven (bench/driven.mjs) ---------------------------------------
// Under the journeys' lock: the stand-in server it starts takes their fixed port.
function driven() {
  const binary = path.join(drivenAppBuild, "quorvel");
  if (!existsSync(binary)) {
    log(`${binary} is missing; no bridge, capture or page visibility figures`);
    return null;
  }
  const output = execFileSync(
    "flock",
    ["/tmp/quorvel-e2e.lock", process.execPath, "--experimental-websocket", path.join(import.meta.dirname, "driven.mjs")],
    { env: { ...process.env, QUORVEL_BINARY: binary, BENCH_BUILD: benchBuild }, stdio: ["ignore", "pipe", "inherit"] },
  );
  return JSON.parse(output.toString());
}

// --- the bridge's floor: WebKit's own page-to-host message with a reply, nothing of ours ------------
// build/bench/reply-bench times 1,000 sequential calls per way of answering; its rows give the run
// mean on the page's clock (as driven.mjs reads the app's) and the spacing of requests on the
// host's microsecond clock (one round trip each), which the page's whole-millisecond clock cannot.
function bridgeFloor(display) {
  const binary = path.join(benchBuild, "reply-bench");
  if (!existsSync(binary)) {
    log(`${binary} is missing; no floor for the bridge`);
    return null;
  }
  // Its folder makes reply-bench also time the app's page socket extension (a web extension in the
  // web process and a Unix socket to the host) answered at once: the floor of the app's own way.
  const extension = path.join(benchBuild, "extension");
  const args = existsSync(path.join(extension, "libquorvel-page.so")) ? [extension] : [];
  const output = execFileSync(binary, args, { env: { ...process.env, DISPLAY: display }, timeout: 120_000 }).toString();
  const [pageClock, hostClock] = output.split(/^host clock/m);
  const numbers = (section, way) => {
    const line = section?.split("\n").find((text) => text.trimStart().startsWith(`${way} `));
    if (!line) return [];
    return line.trim().slice(way.length).trim().split(/\s+/).map(Number);
  };
  const [, , , , , runMean] = numbers(pageClock, "message with reply");
  const [, median, , p99] = numbers(hostClock, "message with reply");
  if (runMean === undefined || median === undefined) throw new Error(`reply-bench printed no row for "message with reply":\n${output}`);
  const [, socketMedian, , socketP99] = numbers(hostClock, "web extension, own socket");
  return { runMean, median, p99, socketMedian, socketP99 };
}

// --- the table -------------------------------------------------------------------------------------------
function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function number(value, digits) {
  return value.toFixed(digits);
}

function cell(values, digits) {
  if (!values || values.length === 0) return "–";
  if (values.length === 1) return number(values[0], digits);
  return `${number(median(values), digits)} (${number(Math.min(...values), digits)}–${number(Math.max(...values), digits)})`;
}

function ratio(values, floor) {
  if (!values?.length || !floor?.length) return "–";
  const below = median(floor);
  return below === 0 ? "–" : `${(median(values) / below).toFixed(2)}×`;
}

function printTable(rows) {
  const header = ["figure", "app", "floor", "chromium", "app ÷ floor", "chromium ÷ floor"];
  const widths = header.map((title, column) => Math.max(title.length, ...rows.map((row) => row[column].length)));
  const line = (row) => `| ${row.map((text, column) => text.padEnd(widths[column])).join(" | ")} |`;
  console.log(line(header));
  console.log(`|${widths.map((width) => "-".repeat(width + 2)).join("|")}|`);
  for (const row of rows) console.log(line(row));
}

async function main() {
  for (const needed of [path.join(appBuild, "quorvel"), path.join(clientDist, "index.html"), path.join(benchBuild, "floor")]) {
    if (!existsSync(needed)) throw new Error(`${needed} is missing; run make bench`);
  }
  const xvfb = await startXvfb({ screen: "1280x800x24" });
  const server = await startPageServer(clientDist);
  const pageUrl = `http://127.0.0.1:${server.address().port}/`;
  const names = Object.keys(contenders);
  const results = Object.fromEntries(names.map((name) => [name, {}]));
  const bridgeFloors = [];
  log(`${rounds} round(s), ${settleMs / 1000} s settle, ${idleMs / 1000} s idle window, display ${xvfb.display}`);
  try {
    for (let round = 0; round < rounds; round++) {
      // Each round starts with the next contender, so none always runs on a warmer machine.
      const order = names.map((_, index) => names[(index + round) % names.length]);
      for (const name of order) {
        const figures = await measure(name, xvfb.display, pageUrl);
        log(`round ${round + 1}/${rounds} ${name}: ${JSON.stringify(figures, (key, value) => (typeof value === "number" ? Number(value.toFixed(2)) : value))}`);
        for (const [figure, value] of Object.entries(figures)) (results[name][figure] ??= []).push(value);
      }
    }
    log("the bridge's floor");
    for (let round = 0; round < rounds; round++) {
      const floor = bridgeFloor(xvfb.display);
      if (floor) bridgeFloors.push(floor);
    }
  } finally {
    server.close();
    xvfb.process.kill();
  }

  log("sizes and the in-process timings");
  const size = sizes();
  const timings = inProcess();
  log("the bridge, the capture and the hidden page, driven through WebDriver");
  const page = driven();

  const row = (title, figure, digits) => {
    const [app, floor, chromium] = names.map((name) => results[name][figure]);
    return [title, cell(app, digits), cell(floor, digits), cell(chromium, digits), ratio(app, floor), ratio(chromium, floor)];
  };
  const single = (title, values, digits) => [title, cell(values, digits), "", "", "", ""];
  const rows = [
    row("start: exec → first load finished (ms)", "start", 0),
    row(`memory: PSS of all processes, ${settleMs / 1000} s after load (MiB)`, "pss", 1),
    row(`idle CPU, window shown (CPU ms per s, over ${idleMs / 1000} s)`, "cpuShown", 2),
    [
      `idle CPU, app window hidden (CPU ms per s, over ${idleMs / 1000} s from ${hideSettleMs / 1000} s after hiding)`,
      cell(results.app.cpuHidden, 2),
      "",
      "",
      ratio(results.app.cpuHidden, results.floor.cpuShown),
      "",
    ],
    single(`idle CPU, app window hidden: CPU ms in the last ${idleMs / 2000} s of that window`, results.app.cpuHiddenLastHalf, 0),
    single("size: stripped quorvel (KiB)", [size.binary], 0),
    single(
      `size: initial client JS + CSS, Brotli q11 (KiB; ${size.initial.files} files, raw ${size.initial.raw.toFixed(0)})`,
      [size.initial.brotli],
      1,
    ),
    single(`size: all client JS, Brotli q11 (KiB; ${size[".js"].files} files, raw ${size[".js"].raw.toFixed(0)})`, [size[".js"].brotli], 1),
    single(`size: all client CSS, Brotli q11 (KiB; raw ${size[".css"].raw.toFixed(0)})`, [size[".css"].brotli], 1),
    single("asset handler: / (µs)", timings.BM_ServeRoot, 2),
    single("asset handler: main script (µs)", timings.BM_ServeMainScript, 2),
    single("asset handler: main script, first request: Brotli decoding (µs)", timings.BM_ServeMainScriptDecoded, 1),
    single("asset handler: missing path → shell (µs)", timings.BM_ServeMissingPath, 2),
    [
      "store set+save of ~300 B (app) vs write+fsync (floor) (µs)",
      cell(timings.BM_StoreSetAndSave, 0),
      cell(timings.BM_WriteAndFsync, 0),
      "",
      ratio(timings.BM_StoreSetAndSave, timings.BM_WriteAndFsync),
      "",
    ],
  ];
  // The app's alone, as the hidden idle CPU; its ratio is to the floor's shown figure.
  rows.splice(2, 0, [
    `memory: PSS of all processes, app window hidden for ${(hideSettleMs + idleMs) / 1000} s (MiB)`,
    cell(results.app.pssHidden, 1),
    "",
    "",
    ratio(results.app.pssHidden, results.floor.pss),
    "",
  ]);
  rows.splice(
    3,
    0,
    row(`memory: Private_Dirty of all processes, ${settleMs / 1000} s after load (MiB)`, "private", 1),
    [
      `memory: Private_Dirty of all processes, app window hidden for ${(hideSettleMs + idleMs) / 1000} s (MiB)`,
      cell(results.app.privateHidden, 1),
      "",
      "",
      ratio(results.app.privateHidden, results.floor.private),
      "",
    ],
    single("processes of the app's tree, window hidden", results.app.processesHidden, 0),
  );
  const floorFigure = (figure) => bridgeFloors.map((floor) => floor[figure]).filter((value) => value !== undefined);
  if (page) {
    const hiddenCount = page.hidden.filter((state) => state === "hidden").length;
    rows.push(
      [
        "bridge: mean of 1,000 calls, store|get of a missing key (app) vs a bare reply (floor) (ms)",
        cell(page.bridgeGetMean, 3),
        cell(floorFigure("runMean"), 3),
        "",
        ratio(page.bridgeGetMean, floorFigure("runMean")),
        "",
      ],
      single("bridge: mean of 1,000 calls, store|set of 10 KB (ms)", page.bridgeSetMean, 3),
      ["bridge floor: a bare reply on the host's clock, median of 1,000 (ms)", "", cell(floorFigure("median"), 3), "", "", ""],
      ["bridge floor: a bare reply on the host's clock, p99 of 1,000 (ms)", "", cell(floorFigure("p99"), 3), "", "", ""],
      ["not WebKit's messages: a web extension's own socket, host's clock, median (ms)", "", cell(floorFigure("socketMedian"), 3), "", "", ""],
      ["not WebKit's messages: a web extension's own socket, host's clock, p99 (ms)", "", cell(floorFigure("socketP99"), 3), "", "", ""],
      single("bridge: store|get of a missing key, p50 of 1,000 (ms)", page.bridgeGetP50, 3),
      single("bridge: store|get of a missing key, p99 of 1,000 (ms)", page.bridgeGetP99, 3),
      single("bridge: store|set of 10 KB, p50 of 1,000 (ms)", page.bridgeSetP50, 3),
      single("bridge: store|set of 10 KB, p99 of 1,000 (ms)", page.bridgeSetP99, 3),
      single(`capture beyond its fixed waits (ms; ${page.captures.length} captures)`, page.captures, 1),
      single(
        `capture beyond its fixed waits, the first after ${page.longHiddenMs / 1000} s hidden (ms; ${page.capturesAfterLongHidden.length} captures)`,
        page.capturesAfterLongHidden,
        1,
      ),
      [`page visibilityState with the window hidden`, `hidden in ${hiddenCount} of ${page.hidden.length}`, "", "", "", ""],
    );
  }
  console.log(`\nQuorvel bench: ${rounds} round(s)${quick ? " (QUICK)" : ""}; median (min–max); ratios of medians`);
  printTable(rows);
}

const traceSeconds = Number(process.env.BENCH_TRACE_HIDDEN || 0);
if (traceSeconds > 0) await traceHidden(traceSeconds);
else await main();
