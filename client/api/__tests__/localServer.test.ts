import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

// Wire check against a running quorvel-server, e.g.
//   QUORVEL_SERVER_URL=http://127.0.0.1:8787 npx vitest run api/__tests__/localServer.test.ts
const serverUrl: string | undefined = import.meta.env.QUORVEL_SERVER_URL;

interface OutboxMail {
  to: string;
  link: string;
}

describe.skipIf(!serverUrl)("against the local server", () => {
  beforeAll(() => {
    vi.stubEnv("QUORVEL_SITE_URL", serverUrl);
    vi.stubEnv("QUORVEL_AUTH_URL", serverUrl);
    vi.resetModules();
  });
  afterAll(() => {
    vi.unstubAllEnvs();
    window.localStorage.clear();
  });

  it("signs in by magic link, then reads usage, rewrites, reports and totals the history", async () => {
    const { fetchAnalytics, fetchUsage, generate, reportIssue, sendMagicLink } = await import("../backendClient");
    const { authClient } = await import("../authClient");
    const email = `wire-${Date.now()}@quorvel.test`;

    await sendMagicLink({ email, redirect_to: "http://localhost:4321/" });
    const outbox = (await (await fetch(`${serverUrl}/dev/outbox.json`)).json()) as OutboxMail[];
    const link = outbox.find((mail) => mail.to === email)?.link ?? "";
    const verified = await fetch(link, { redirect: "manual" });
    const tokens = new URLSearchParams(new URL(verified.headers.get("location") ?? "").hash.slice(1));
    const { error } = await authClient().auth.setSession({
      access_token: tokens.get("access_token") ?? "",
      refresh_token: tokens.get("refresh_token") ?? "",
    });
    expect(error).toBeNull();

    const before = await fetchUsage();
    expect(before).toMatchObject({ used_messages: 0, subscription_name: "Free" });

    const message = "hey team, the meeting moved to friday";
    const answer = await generate({ message, style: "professional", fact_check: false });
    expect(answer.analysis.generatedText).not.toBe("");

    expect((await fetchUsage()).used_messages).toBe(1);
    await expect(reportIssue("Wire check")).resolves.toBeDefined();
    expect((await fetchAnalytics()).totalMessages).toBe(1);
  });
});
