// The figures of make bench that need the page driven: the bridge round trip, the capture and the
// page's visibility while the window is hidden. Runs the automation build (QUORVEL_BINARY: built
// without sanitizers, talking to the stand-in on 127.0.0.1:8797) under WebKitWebDriver, as the
// journeys do, and prints one JSON object on standard output. run.mjs starts it under
// `flock /tmp/quorvel-e2e.lock`, since the stand-in takes the journeys' fixed port.
//
// Environment: BENCH_ROUNDS (default 10), BENCH_QUICK=1 (one round, fewer captures),
// BENCH_BUILD (the window closer), QUORVEL_BINARY.
import path from "node:path";
import { startDesktop } from "../e2e/support/desktop.mjs";
import { eventually, otherApplication, screenShown, sleep, startSignedIn, visibleQuorvel } from "../e2e/support/journey.mjs";
import { appServerPort, startServer } from "../e2e/support/stand-in.mjs";

const repoRoot = path.resolve(import.meta.dirname, "..");
const quick = process.env.BENCH_QUICK === "1";
const rounds = quick ? 1 : Number(process.env.BENCH_ROUNDS || 10);
const benchBuild = path.resolve(repoRoot, process.env.BENCH_BUILD || "build/bench");
const bridgeCalls = 1_000;
const capturesPerRound = quick ? 2 : 5;
// The hidden spell before the round's last capture: past the engine's own clean-up of a page
// without a window (10 s) and the app's release of memory.
const longHiddenMs = Number(process.env.BENCH_LONG_HIDDEN_MS || (quick ? 15_000 : 60_000));
// The capture's own waits (client/composer/capture): before the copy keystroke, and between reads.
const fixedWaits = new Set([200, 50]);

function log(line) {
  process.stderr.write(`bench (driven): ${line}\n`);
}

function percentile(sorted, share) {
  return sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)];
}

// `calls` sequential calls of one operation from the page; p50 and p99 in ms. WebKit gives a page
// that is not cross-origin isolated a performance.now() of whole milliseconds, so one call of a
// quarter of a millisecond reads 0 or 1. Each call is therefore given the share of its millisecond:
// when n calls end within the same tick of that clock, each took about 1/n ms. A call that itself
// spans two ticks or more is slow enough to be read directly (to within one millisecond).
async function bridgeRoundTrip(page, operation, args) {
  const timed = await page.executeAsync(
    `const [operation, args, calls, done] = arguments;
     (async () => {
       const starts = [];
       const ends = [];
       for (let i = 0; i < calls; i++) {
         starts.push(performance.now());
         await window.__QUORVEL__.invoke(operation, args).catch(() => undefined);
         ends.push(performance.now());
       }
       return { starts, ends };
     })().then(done, (error) => done(String(error)));`,
    [operation, args, bridgeCalls],
  );
  if (typeof timed !== "object" || timed === null) throw new Error(`${operation}: ${timed}`);
  const { starts, ends } = timed;
  const endingIn = new Map();
  for (const end of ends) endingIn.set(end, (endingIn.get(end) ?? 0) + 1);
  const times = ends.map((end, i) => (end - starts[i] >= 2 ? end - starts[i] : 1 / endingIn.get(end)));
  const sorted = times.sort((a, b) => a - b);
  return { p50: percentile(sorted, 0.5), p99: percentile(sorted, 0.99), mean: (ends.at(-1) - starts[0]) / bridgeCalls };
}

// Closes the window as a window manager would and reads the page's visibility once it is gone.
async function visibilityWhileHidden(desktop, page, windowId) {
  desktop.x(path.join(benchBuild, "close-window"), [windowId]);
  await eventually(() => visibleQuorvel(desktop).length === 0, "the window to be hidden");
  const deadline = Date.now() + 2_000;
  let state;
  do {
    state = await page.execute(`return document.visibilityState;`);
    if (state === "hidden") break;
    await sleep(100);
  } while (Date.now() < deadline);
  return state;
}

// One capture: the shortcut over another application's selection until the editor shows it.
// The page counts the capture's fixed waits as it schedules them and notes when the editor
// first holds the text (checked every millisecond the page's timers allow).
async function timedCapture(desktop, page, index) {
  const selected = `Bench capture ${index} ${Date.now()}`;
  const other = await otherApplication(desktop, selected);
  try {
    await page.execute(
      `const [expected, fixedWaits] = arguments;
       const original = window.__benchSetTimeout ?? window.setTimeout;
       window.__benchSetTimeout = original;
       window.__benchCapture = { waits: 0, shownAt: 0 };
       window.setTimeout = (handler, ms, ...rest) => {
         if (fixedWaits.includes(ms)) window.__benchCapture.waits += ms;
         return original(handler, ms, ...rest);
       };
       const check = () => {
         if (document.querySelector("textarea")?.value === expected) {
           window.__benchCapture.shownAt = performance.timeOrigin + performance.now();
           window.setTimeout = original;
         } else {
           original(check, 1);
         }
       };
       check();`,
      [selected, [...fixedWaits]],
    );
    const pressedAt = performance.timeOrigin + performance.now();
    desktop.x("xdotool", ["key", "shift+ctrl+i"]);
    const result = await eventually(
      async () => {
        const state = await page.execute(`return window.__benchCapture;`);
        return state.shownAt > 0 && state;
      },
      "the captured text in the editor",
    );
    return result.shownAt - pressedAt - result.waits;
  } finally {
    await other.close();
  }
}

async function round(server, index) {
  const desktop = await startDesktop();
  let page;
  try {
    ({ page } = await startSignedIn(desktop, server, { email: `bench${index}@example.com`, full_name: "Bench" }));
    const figures = {
      bridgeGet: await bridgeRoundTrip(page, "store|get", { path: "bench.data", key: "no-such-key" }),
      bridgeSet: await bridgeRoundTrip(page, "store|set", { path: "bench.data", key: "text", value: "x".repeat(10_240) }),
    };
    const [windowId] = visibleQuorvel(desktop);
    figures.hiddenVisibility = await visibilityWhileHidden(desktop, page, windowId);
    // The first capture brings the hidden window back; each one after it starts from a shown window.
    figures.captures = [];
    for (let i = 0; i < capturesPerRound; i++) {
      figures.captures.push(await timedCapture(desktop, page, i));
      await page.waitFor(screenShown("composer"));
    }
    await visibilityWhileHidden(desktop, page, windowId);
    await sleep(longHiddenMs);
    figures.captureAfterLongHidden = await timedCapture(desktop, page, capturesPerRound);
    return figures;
  } finally {
    await page?.delete();
    await desktop.stop();
  }
}

async function main() {
  const server = await startServer({ port: appServerPort });
  const results = {
    ...Object.fromEntries(["Get", "Set"].flatMap((call) => ["P50", "P99", "Mean"].map((figure) => [`bridge${call}${figure}`, []]))),
    captures: [],
    capturesAfterLongHidden: [],
    longHiddenMs,
    hidden: [],
  };
  try {
    for (let index = 0; index < rounds; index++) {
      const figures = await round(server, index);
      log(`round ${index + 1}/${rounds}: ${JSON.stringify(figures, (key, value) => (typeof value === "number" ? Number(value.toFixed(3)) : value))}`);
      for (const call of ["Get", "Set"]) {
        const { p50, p99, mean } = figures[`bridge${call}`];
        results[`bridge${call}P50`].push(p50);
        results[`bridge${call}P99`].push(p99);
        results[`bridge${call}Mean`].push(mean);
      }
      results.captures.push(...figures.captures);
      results.capturesAfterLongHidden.push(figures.captureAfterLongHidden);
      results.hidden.push(figures.hiddenVisibility);
    }
  } finally {
    await server.stop();
  }
  console.log(JSON.stringify(results));
}

await main();
