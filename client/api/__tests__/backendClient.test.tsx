import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { http, HttpResponse } from "msw";
import { setupServer } from "msw/node";
import type { ReactNode } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "../../ui/toastStore";
import {
  analyticsQueryKey,
  fetchAnalytics,
  fetchUsage,
  generate,
  reportIssue,
  sendMagicLink,
  useGenerate,
  useReportIssue,
  useUsage,
  type GenerateRequest,
  type GenerateResponse,
  type UsageInfo,
} from "../backendClient";
import { buildSettings } from "../buildSettings";
import { createQueryClient } from "../queryClient";
import { signedIn, storeSession } from "./session";

vi.mock("../../ui/toastStore", () => ({ toast: vi.fn() }));

const api = buildSettings.apiBaseUrl;
const answer: GenerateResponse = {
  analysis: {
    generatedText: "Good morning, team.",
    words: [{ previousWord: "hey", improvement: "A greeting that suits work mail" }],
    userStyle: "Casual and brief",
  },
};
const usage: UsageInfo = { used_messages: 3, message_limit: 50, char_limit: 1000, subscription_name: "Free" };

interface SeenRequest {
  url: URL;
  headers: Headers;
  body: string;
}

const server = setupServer();
const seen: SeenRequest[] = [];
server.events.on("request:start", async ({ request }) => {
  seen.push({ url: new URL(request.url), headers: request.headers, body: await request.clone().text() });
});

function reply(method: "get" | "post", path: string, response: () => Response) {
  server.use(http[method](`${api}${path}`, response));
}

function withCache(queryClient: QueryClient) {
  return ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>
  );
}

beforeAll(() => server.listen({ onUnhandledRequest: "error" }));
beforeEach(() => storeSession(signedIn));
afterEach(() => {
  cleanup();
  server.resetHandlers();
  seen.length = 0;
  window.localStorage.clear();
  vi.restoreAllMocks();
  vi.mocked(toast).mockClear();
});
afterAll(() => server.close());

describe("request bodies and headers", () => {
  it.each<[string, GenerateRequest, string]>([
    [
      "a first rewrite sends only the three required keys",
      { message: "hey team", style: "professional", fact_check: false, additional_context: "" },
      '{"message":"hey team","style":"professional","fact_check":false}',
    ],
    [
      "a retry after feedback sends every key in the backend's order",
      {
        previous_response: "Hello team.",
        not_helpful_context: "too stiff",
        additional_context: "to my boss",
        fact_check: true,
        style: "friendly",
        message: "hey team",
      },
      '{"message":"hey team","style":"friendly","fact_check":true,"additional_context":"to my boss",' +
        '"not_helpful_context":"too stiff","previous_response":"Hello team."}',
    ],
    [
      "an own style goes last, after the base style it is built on",
      {
        custom_style: { name: "Release notes", instructions: 'Short "lines".\nNo emoji.' },
        previous_response: "",
        fact_check: false,
        style: "business",
        message: "we shipped it",
      },
      '{"message":"we shipped it","style":"business","fact_check":false,' +
        '"custom_style":{"name":"Release notes","instructions":"Short \\"lines\\".\\nNo emoji."}}',
    ],
  ])("generate: %s", async (_, request, body) => {
    reply("post", "/generate", () => HttpResponse.json(answer));

    await expect(generate(request)).resolves.toEqual(answer);

    expect(seen).toHaveLength(1);
    expect(seen[0]?.body).toBe(body);
    expect(seen[0]?.headers.get("content-type")).toBe("application/json");
    expect(seen[0]?.headers.get("authorization")).toBe("Bearer access-1");
    expect(seen[0]?.headers.get("refresh-token")).toBe("refresh-1");
  });

  it("usage is a plain GET with the two auth headers", async () => {
    reply("get", "/account/usage", () => HttpResponse.json(usage));

    await expect(fetchUsage()).resolves.toEqual(usage);

    expect(seen[0]?.body).toBe("");
    expect(seen[0]?.headers.get("content-type")).toBeNull();
    expect(seen[0]?.headers.get("authorization")).toBe("Bearer access-1");
    expect(seen[0]?.headers.get("refresh-token")).toBe("refresh-1");
  });

  it("an issue report goes out as text with the auth headers", async () => {
    reply("post", "/account/report-issue", () => HttpResponse.json({ ok: true }));

    await reportIssue("It crashed");

    expect(seen[0]?.body).toBe('{"message":"It crashed"}');
    expect(seen[0]?.headers.get("content-type")).toBe("text/plain;charset=UTF-8");
    expect(seen[0]?.headers.get("authorization")).toBe("Bearer access-1");
    expect(seen[0]?.headers.get("refresh-token")).toBe("refresh-1");
  });

  it("a magic-link request is JSON and carries no session", async () => {
    reply("post", "/auth/otp", () => HttpResponse.json({ ok: true }));

    await sendMagicLink({ email: "ada@quorvel.test", redirect_to: "http://localhost:4321/" });

    expect(seen[0]?.body).toBe('{"email":"ada@quorvel.test","redirect_to":"http://localhost:4321/"}');
    expect(seen[0]?.headers.get("content-type")).toBe("application/json");
    expect(seen[0]?.headers.get("authorization")).toBeNull();
    expect(seen[0]?.headers.get("refresh-token")).toBeNull();
  });
});

describe("calls that need the session", () => {
  const calls: [string, () => Promise<unknown>][] = [
    ["generate", () => generate({ message: "hey", style: "professional", fact_check: false })],
    ["fetchUsage", fetchUsage],
    ["reportIssue", () => reportIssue("It crashed")],
  ];
  const sessions = [
    ["no stored session", null],
    ["an empty refresh token", { ...signedIn, refresh_token: "" }],
    ["an empty access token", { ...signedIn, access_token: "" }],
  ] as const;

  it.each(calls.flatMap(([name, call]) => sessions.map(([state, session]) => [name, state, session, call] as const)))(
    "%s with %s fails before sending anything",
    async (_, __, session, call) => {
      storeSession(session);

      await expect(call()).rejects.toThrow("Token or refresh token not found");
      expect(seen).toHaveLength(0);
    },
  );
});

describe("answers", () => {
  const calls = [
    {
      name: "generate",
      method: "post",
      path: "/generate",
      call: () => generate({ message: "hey", style: "casual", fact_check: false }),
      text: "Failed to generate response",
    },
    { name: "fetchUsage", method: "get", path: "/account/usage", call: fetchUsage, text: "Failed to fetch usage" },
    {
      name: "reportIssue",
      method: "post",
      path: "/account/report-issue",
      call: () => reportIssue("It crashed"),
      text: "Failed to report issue",
    },
    {
      name: "sendMagicLink",
      method: "post",
      path: "/auth/otp",
      call: () => sendMagicLink({ email: "a@b.c", redirect_to: "http://localhost/" }),
      text: "Failed to authenticate using OTP",
    },
  ] as const;

  it.each(calls)("$name: a status outside 2xx fails with its own text and leaves the body unread", async (c) => {
    // Reading this body would fail with a parser message instead of the fixed text.
    reply(c.method, c.path, () => new HttpResponse('{"error": unreadable', { status: 500 }));
    const readers = (["json", "text", "arrayBuffer", "blob", "bytes", "formData"] as const).map((name) =>
      vi.spyOn(Response.prototype, name),
    );

    await expect(c.call()).rejects.toThrow(new Error(c.text));
    for (const reader of readers) expect(reader).not.toHaveBeenCalled();
  });

  it("a 2xx body that is not JSON fails with the parser's message", async () => {
    const body = "Link sent!";
    const parserMessage = (() => {
      try {
        JSON.parse(body);
      } catch (error) {
        return (error as Error).message;
      }
    })();
    reply("post", "/auth/otp", () => new HttpResponse(body, { status: 200 }));

    await expect(sendMagicLink({ email: "a@b.c", redirect_to: "http://localhost/" })).rejects.toThrow(
      new SyntaxError(parserMessage),
    );
  });

  it("a transport failure keeps the transport's message", async () => {
    reply("get", "/account/usage", () => HttpResponse.error());
    const transportMessage = await fetch(`${api}/account/usage`).catch((error: Error) => error.message);

    await expect(fetchUsage()).rejects.toMatchObject({ name: "TypeError", message: transportMessage });
  });
});

describe("useReportIssue", () => {
  const failed = { title: "Failed to report issue", description: "Please try again later", variant: "destructive" };
  it.each([
    {
      answer: "a JSON answer",
      response: () => HttpResponse.json({ ok: true }),
      shown: { title: "Issue reported successfully", description: "Thank you for your feedback", variant: "success" },
    },
    { answer: "a 200 answer that is not JSON", response: () => new HttpResponse("Thanks"), shown: failed },
    { answer: "a 500 answer", response: () => new HttpResponse(null, { status: 500 }), shown: failed },
  ])("after $answer shows one toast", async ({ response, shown }) => {
    reply("post", "/account/report-issue", response);
    const { result } = renderHook(() => useReportIssue(), { wrapper: withCache(createQueryClient()) });

    act(() => result.current.mutate("It crashed"));

    await waitFor(() => expect(toast).toHaveBeenCalled());
    expect(toast).toHaveBeenCalledExactlyOnceWith(shown);
  });
});
describe("useGenerate", () => {
  it("refetches the usage on view, marks the history totals stale, then runs the caller's step", async () => {
    const queryClient = createQueryClient();
    queryClient.setQueryData(analyticsQueryKey, { totalMessages: 4, totalTokensUsed: 120 });
    let usageFetches = 0;
    reply("get", "/account/usage", () => HttpResponse.json({ ...usage, used_messages: ++usageFetches }));
    reply("post", "/generate", () => HttpResponse.json(answer));
    const request: GenerateRequest = { message: "hey team", style: "professional", fact_check: false };
    const step = vi.fn(() => queryClient.getQueryState(analyticsQueryKey)?.isInvalidated);

    const { result } = renderHook(() => ({ usage: useUsage(), rewrite: useGenerate({ onSuccess: step }) }), {
      wrapper: withCache(queryClient),
    });
    await waitFor(() => expect(result.current.usage.data?.used_messages).toBe(1));

    act(() => result.current.rewrite.mutate(request));

    await waitFor(() => expect(result.current.usage.data?.used_messages).toBe(2));
    expect(result.current.rewrite.data).toEqual(answer);
    expect(step).toHaveBeenCalledExactlyOnceWith(answer, request);
    expect(step).toHaveReturnedWith(true);
    // No screen shows the totals, so they wait, stale, for the settings screen.
    expect(queryClient.getQueryState(analyticsQueryKey)?.isInvalidated).toBe(true);
    expect(seen.filter(({ url }) => url.pathname.startsWith("/rest/"))).toHaveLength(0);
  });
});

describe("fetchAnalytics", () => {
  const messages = `${buildSettings.authUrl}/rest/v1/messages`;

  const history = [
    { id: "m1", tokens_used: 40 },
    { id: "m2", tokens_used: null },
    { id: "m3", tokens_used: 2 },
  ];

  it.each([
    ["counts a null tokens_used as 0", history, 3, 42],
    ["gives 0 and 0 for no rows", [], 0, 0],
  ])("%s", async (_, rows, totalMessages, totalTokensUsed) => {
    server.use(http.get(messages, () => HttpResponse.json(rows)));

    await expect(fetchAnalytics()).resolves.toEqual({ totalMessages, totalTokensUsed });

    expect(seen).toHaveLength(1);
    expect(seen[0]?.url.searchParams.get("select")).toBe("id,tokens_used");
    expect(seen[0]?.headers.get("apikey")).toBe(buildSettings.authAnonKey);
    expect(seen[0]?.headers.get("authorization")).toBe("Bearer access-1");
  });

  it.each([
    ["an error status", () => HttpResponse.json({ code: "42501", message: "permission denied for table messages" }, { status: 403 })],
    ["a transport failure", () => HttpResponse.error()],
    ["a 2xx body that is not JSON", () => new HttpResponse("<html>", { status: 200 })],
    ["a 2xx body that is not a list", () => HttpResponse.json({ rows: [] })],
  ])("fails with its own text on %s", async (_, answer) => {
    server.use(http.get(messages, answer));

    await expect(fetchAnalytics()).rejects.toThrow(new Error("Failed to fetch analytics"));
  });
});
