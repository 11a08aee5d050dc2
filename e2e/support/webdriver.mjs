// A small W3C WebDriver client over fetch: just the commands our journeys use.
const STEP_TIMEOUT_MS = 30_000;

export class WebDriverError extends Error {}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const value = await command(base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    return new Session(base, value.sessionId);
  }

  call(method, path, body) {
    return command(this.base, method, `/session/${this.id}${path}`, body);
  }

  title() {
    return this.call("GET", "/title");
  }

  windowRect() {
    return this.call("GET", "/window/rect");
  }

  execute(script, args = []) {
    return this.call("POST", "/execute/sync", { script, args });
  }

  executeAsync(script, args = []) {
    return this.call("POST", "/execute/async", { script, args });
  }

  // The window's picture as WebKit takes it for WebDriver: PNG bytes.
  async screenshot() {
    return Buffer.from(await this.call("GET", "/screenshot"), "base64");
  }

  // The first element matching a CSS selector, as WebDriver names it.
  async findElement(selector) {
    const found = await this.call("POST", "/element", { using: "css selector", value: selector });
    return Object.values(found)[0];
  }

  async elementScreenshot(element) {
    return Buffer.from(await this.call("GET", `/element/${element}/screenshot`), "base64");
  }

  // Calls a host operation from the page; resolves with { ok, value }.
  invoke(operation, args = {}) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__QUORVEL__.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, value: String(error) }));`,
      [operation, args],
    );
  }

  // Runs `before` (with `args`), reloads the page and waits until the new document has the bridge.
  // The old document is marked first: until the reload commits it goes on running, and it may show
  // what the new one is expected to show (a session it found in storage, say), so waiting for a
  // screen alone could see the old document just before it goes away.
  async reload(before = "", args = []) {
    await this.execute(`window.__quorvelOldDocument = true; ${before}; location.reload();`, args);
    await this.waitFor(`!window.__quorvelOldDocument && document.readyState === "complete" && window.__QUORVEL__ !== undefined`);
  }

  // Polls a page expression until it is truthy.
  async waitFor(expression, { timeoutMs = 15_000, intervalMs = 100 } = {}) {
    const deadline = Date.now() + timeoutMs;
    let last;
    while (Date.now() < deadline) {
      last = await this.execute(`return (${expression});`);
      if (last) return last;
      await new Promise((resolve) => setTimeout(resolve, intervalMs));
    }
    throw new WebDriverError(`timed out waiting for ${expression} (last value: ${JSON.stringify(last)})`);
  }

  // Ends the session; the driver then terminates the app it launched. The app never
  // lets its one window be closed (closing only hides it), so the driver's attempt to
  // close the window first answers "no such window" — expected here.
  async delete() {
    try {
      await command(this.base, "DELETE", `/session/${this.id}`);
    } catch (error) {
      if (!String(error.message).includes("no such window")) throw error;
    }
  }
}

async function command(base, method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body ? { "Content-Type": "application/json" } : undefined,
    body: body ? JSON.stringify(body) : undefined,
    // Session creation hangs when the app does not allow automation: never wait forever.
    signal: AbortSignal.timeout(STEP_TIMEOUT_MS),
  });
  const payload = await response.json();
  if (!response.ok) {
    const { error, message } = payload.value ?? {};
    throw new WebDriverError(`${method} ${path}: ${error}: ${message}`);
  }
  return payload.value;
}
