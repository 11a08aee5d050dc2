import { http, HttpResponse } from "msw";
import { setupServer } from "msw/node";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { signedIn, storeSession } from "../../api/__tests__/session";
import { buildSettings } from "../../api/buildSettings";
import { followPageVisibility, hiddenPageClass } from "../pageVisibility";

let visibility: DocumentVisibilityState = "visible";
function setVisibility(state: DocumentVisibilityState): void {
  visibility = state;
  // As the browser fires it: at the document, bubbling up to the window.
  document.dispatchEvent(new Event("visibilitychange", { bubbles: true }));
}
beforeAll(() => {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
});
beforeEach(() => {
  visibility = "visible";
});

describe("animations while the window is hidden", () => {
  it("are paused under the hidden class, which comes and goes with the page's visibility", () => {
    visibility = "hidden";
    const stop = followPageVisibility();
    const root = document.documentElement;
    expect(root).toHaveClass(hiddenPageClass);

    setVisibility("visible");
    expect(root).not.toHaveClass(hiddenPageClass);
    setVisibility("hidden");
    expect(root).toHaveClass(hiddenPageClass);

    stop();
    setVisibility("visible");
    expect(root).toHaveClass(hiddenPageClass);
    root.classList.remove(hiddenPageClass);
  });
});

// The session renewal: the real auth client over the service's token endpoint, on fake time.
describe("the session while the window is hidden", () => {
  const server = setupServer();
  const renewals: string[] = [];
  let issued = 1;
  let stopClient: (() => Promise<void>) | undefined;

  beforeAll(() => server.listen({ onUnhandledRequest: "error" }));
  afterAll(() => server.close());
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    vi.resetModules();
    renewals.length = 0;
    issued = 1;
    server.use(
      http.post(`${buildSettings.authUrl}/auth/v1/token`, async ({ request }) => {
        const { refresh_token: refreshToken } = (await request.json()) as { refresh_token: string };
        renewals.push(refreshToken);
        issued += 1;
        return HttpResponse.json({
          ...signedIn,
          access_token: `access-${issued}`,
          refresh_token: `refresh-${issued}`,
          expires_in: 3600,
          expires_at: Math.floor(Date.now() / 1000) + 3600,
        });
      }),
    );
  });
  afterEach(async () => {
    // Its ticker and its visibility listener go with it, so no client outlives its test.
    await stopClient?.();
    server.resetHandlers();
    window.localStorage.clear();
    vi.useRealTimers();
  });

  // A stored session with 200 s left. The ticker looks every 30 s and renews once fewer than
  // four ticks are left: at its 90 s look (110 s left).
  async function start() {
    storeSession({ ...signedIn, expires_at: Math.floor(Date.now() / 1000) + 200 });
    const { authClient } = await import("../../api/authClient");
    const auth = authClient().auth;
    stopClient = () => auth.stopAutoRefresh();
    await auth.getSession();
    return auth;
  }

  it("is renewed by the ticker while the window is shown", async () => {
    await start();
    await vi.advanceTimersByTimeAsync(89_000);
    expect(renewals).toEqual([]);

    await vi.advanceTimersByTimeAsync(2_000);
    expect(renewals).toEqual(["refresh-1"]);
  });

  it("is left alone while hidden, then renewed on show before anyone is handed the expired token", async () => {
    const auth = await start();
    setVisibility("hidden");
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(renewals).toEqual([]);

    setVisibility("visible");
    const { data } = await auth.getSession();

    expect(data.session?.access_token).toBe("access-2");
    expect(renewals).toEqual(["refresh-1"]);
    // And the ticker runs again: the new token is renewed before it expires in turn.
    await vi.advanceTimersByTimeAsync(3600_000 - 60_000);
    expect(renewals).toEqual(["refresh-1", "refresh-2"]);
  });
});
