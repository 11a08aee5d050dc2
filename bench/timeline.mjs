// Where the page's start goes inside the web view: cold starts of the automation build through
// WebKitWebDriver, for each first screen (walkthrough, sign-in, composer), reading the page's own
// milestones beside the navigation, resource and paint entries. Medians over the starts, in ms from
// the page's time origin; "launchToOrigin" is from asking the driver for a session to that origin;
// "scriptFetch" and "bridgeCall" are durations measured once the screen is up (see probe).
// (WebKit lists no resource entries for the app's own scheme, only for http: the API calls.)
//
//   QUORVEL_BINARY=$PWD/build/test/quorvel flock /tmp/quorvel-e2e.lock node --experimental-websocket bench/timeline.mjs [starts]
//
// With QUORVEL_BINARY_B naming a second automation build (beside its own server/ folder), the two
// start in turn, so that a before/after comparison shares whatever else the machine is doing.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { startDesktop } from "../e2e/support/desktop.mjs";
import { appServerPort, signIn, startServer } from "../e2e/support/stand-in.mjs";

const starts = Number(process.argv[2] ?? 5);
const binaries = [["", process.env.QUORVEL_BINARY]];
if (process.env.QUORVEL_BINARY_B) binaries.push([" B", process.env.QUORVEL_BINARY_B]);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const collect = `
  const nav = performance.getEntriesByType("navigation")[0];
  const at = (name) => performance.getEntriesByName(name, "mark")[0]?.startTime ?? null;
  const paint = (name) => performance.getEntriesByName(name, "paint")[0]?.startTime ?? null;
  const resources = performance.getEntriesByType("resource").map((r) => ({
    name: new URL(r.name).pathname, start: r.startTime, end: r.responseEnd,
  }));
  const scripts = resources.filter((r) => r.name.endsWith(".js"));
  const styles = resources.filter((r) => r.name.endsWith(".css"));
  return {
    origin: performance.timeOrigin,
    documentFetched: nav.responseEnd,
    domInteractive: nav.domInteractive,
    scriptsFetched: scripts.length ? Math.max(...scripts.map((r) => r.end)) : null,
    cssFetched: styles.length ? Math.max(...styles.map((r) => r.end)) : null,
    scriptStart: at("quorvel:script"),
    domContentLoaded: nav.domContentLoadedEventEnd,
    firstRender: at("quorvel:render"),
    settingsRead: at("quorvel:settings"),
    screenDecided: at("quorvel:screen"),
    screenShown: at("quorvel:shown"),
    firstPaint: paint("first-paint"),
    firstContentfulPaint: paint("first-contentful-paint"),
    loadEnd: nav.loadEventEnd,
    resources: resources.map((r) => r.name + " " + r.start.toFixed(1) + "→" + r.end.toFixed(1)),
    script: new URL(document.querySelector('script[type="module"]').src).pathname,
  };`;

// After the start: what one fetch of the page's main script costs through the app's scheme
// handler, and one bridge round trip, each the median of 15, to set beside the start's figures.
const probe = `
  const done = arguments[arguments.length - 1];
  const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
  (async () => {
    const script = document.querySelector('script[type="module"]').src;
    const fetches = [];
    const calls = [];
    for (let i = 0; i < 15; i++) {
      let t = performance.now();
      await (await fetch(script, { cache: "no-store" })).arrayBuffer();
      fetches.push(performance.now() - t);
      t = performance.now();
      await window.__QUORVEL__.invoke("store|get", { path: "main.data", key: "no-such-key" });
      calls.push(performance.now() - t);
    }
    return { scriptFetch: median(fetches), bridgeCall: median(calls) };
  })().then(done, (error) => done({ error: String(error) }));`;

const screenShown = (name) => `document.querySelector('[data-screen="${name}"]') !== null`;

async function coldStart(desktop, screen) {
  const launched = Date.now();
  const page = await desktop.launch();
  try {
    await page.waitFor(`document.readyState === "complete" && ${screenShown(screen)}`);
    // Paint entries and late chunks settle a moment after the screen is there.
    await sleep(500);
    const figures = await page.execute(collect);
    figures.launchToOrigin = figures.origin - launched;
    Object.assign(figures, await page.executeAsync(probe));
    return figures;
  } finally {
    await page.delete();
  }
}

function median(values) {
  const sorted = values.filter((v) => typeof v === "number").sort((a, b) => a - b);
  if (sorted.length === 0) return null;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const rows = [
  "launchToOrigin",
  "documentFetched",
  "domInteractive",
  "cssFetched",
  "scriptsFetched",
  "scriptStart",
  "domContentLoaded",
  "firstRender",
  "settingsRead",
  "screenDecided",
  "screenShown",
  "firstPaint",
  "firstContentfulPaint",
  "loadEnd",
  "scriptFetch",
  "bridgeCall",
];

const server = await startServer({ port: appServerPort });
const desktop = await startDesktop();
const results = {};
try {
  const dataDir = path.join(desktop.env.XDG_DATA_HOME, "dev.quorvel.Quorvel");
  const scenarios = [
    ["walkthrough", "onboarding", async () => undefined],
    [
      "sign-in",
      "login",
      async () => {
        mkdirSync(dataDir, { recursive: true });
        writeFileSync(
          path.join(dataDir, "main.data"),
          JSON.stringify({ "quorvel-settings": { state: { onboardingComplete: true }, version: 1 } }),
        );
      },
    ],
    [
      "composer",
      "composer",
      async () => {
        const { storage } = await signIn(server, { email: "timeline@example.com" });
        const page = await desktop.launch();
        await page.waitFor(screenShown("login"));
        await page.execute(`localStorage.setItem("CustomApp", arguments[0]);`, [storage.get("CustomApp")]);
        // Local storage reaches the disk in batches.
        await sleep(1500);
        await page.delete();
      },
    ],
  ];
  for (const [name, screen, prepare] of scenarios) {
    await prepare();
    for (const [suffix] of binaries) results[name + suffix] = [];
    for (let i = 0; i < starts; i++) {
      for (const [suffix, binary] of binaries) {
        process.env.QUORVEL_BINARY = binary;
        results[name + suffix].push(await coldStart(desktop, screen));
      }
    }
    process.env.QUORVEL_BINARY = binaries[0][1];
  }
} finally {
  await desktop.stop();
  await server.stop();
}

const names = Object.keys(results);
console.log(`page timeline, ${starts} cold start(s) each; median ms from the page's time origin`);
console.log(`| milestone | ${names.join(" | ")} |`);
console.log(`|---|${names.map(() => "---").join("|")}|`);
for (const row of rows) {
  const cells = names.map((name) => {
    const value = median(results[name].map((run) => run[row]));
    return value === null ? "–" : value.toFixed(value < 10 ? 1 : 0);
  });
  console.log(`| ${row} | ${cells.join(" | ")} |`);
}
for (const name of names) {
  const last = results[name].at(-1);
  console.log(`${name}: main script ${last.script}; last start's resources: ${last.resources.join("; ") || "none"}`);
}
