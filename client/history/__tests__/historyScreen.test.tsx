import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http, HttpResponse } from "msw";
import { setupServer } from "msw/node";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { analyticsQueryKey, usageQueryKey } from "../../api/backendClient";
import { buildSettings } from "../../api/buildSettings";
import { createQueryClient } from "../../api/queryClient";
import { signedIn, storeSession } from "../../api/__tests__/session";
import { writeClipboardText } from "../../host/clipboard";
import { defaultSettings } from "../../storedSettings/record";
import { useSettings } from "../../storedSettings/settingsStore";
import { HistoryScreen } from "../HistoryScreen";
import { searchFilter, type HistoryEntry } from "../historyClient";

vi.mock("../../host/store", () => ({
  storeFile: () => ({ get: async () => null, set: async () => null, delete: async () => true, save: async () => null }),
}));
vi.mock("../../host/clipboard", () => ({ writeClipboardText: vi.fn(async () => undefined) }));
vi.mock("../../ui/toastStore", () => ({ toast: vi.fn() }));

// The end of the list comes into view only when a test scrolls there.
const observers = new Set<IntersectionObserverCallback>();
class EndObserver {
  constructor(private readonly callback: IntersectionObserverCallback) {}
  observe() {
    observers.add(this.callback);
  }
  disconnect() {
    observers.delete(this.callback);
  }
}
// What it starts is asynchronous, so the caller waits for its outcome.
const scrollToEnd = () => {
  for (const callback of [...observers]) {
    callback([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver);
  }
};

const auth = buildSettings.authUrl;
// Rows as the service keeps them, newest first: 45 of them, a page and a half past two pages.
const rows: HistoryEntry[] = Array.from({ length: 45 }, (_, i) => ({
  id: 100 - i,
  style: i % 2 ? "casual" : "professional",
  message: `draft ${100 - i}`,
  generated_text: `Rewrite ${100 - i}.`,
  created_at: new Date(Date.UTC(2026, 11, 31, 12, 0, 0) - i * 60_000).toISOString(),
}));

const server = setupServer();
const reads: URLSearchParams[] = [];
const deletes: string[] = [];
let answer: (params: URLSearchParams) => HistoryEntry[] | Response;
let kept: HistoryEntry[];

beforeAll(() => {
  vi.stubGlobal("IntersectionObserver", EndObserver);
  server.listen({ onUnhandledRequest: "error" });
});
beforeEach(() => {
  storeSession(signedIn);
  useSettings.setState({ ...defaultSettings, onboardingComplete: true, message: "draft", style: "neutral" });
  reads.length = 0;
  deletes.length = 0;
  kept = [...rows];
  // A page of what is kept, as the service pages it.
  answer = (params) => {
    const offset = Number(params.get("offset"));
    return kept.slice(offset, offset + Number(params.get("limit")));
  };
  server.use(
    http.get(`${auth}/rest/v1/messages`, ({ request }) => {
      const params = new URL(request.url).searchParams;
      reads.push(params);
      const result = answer(params);
      return result instanceof Response ? result : HttpResponse.json(result);
    }),
    http.delete(`${auth}/rest/v1/messages`, ({ request }) => {
      const id = new URL(request.url).searchParams.get("id") ?? "";
      deletes.push(id);
      kept = kept.filter((row) => `eq.${row.id}` !== id);
      return new HttpResponse(null, { status: 204 });
    }),
  );
});
afterEach(() => {
  cleanup();
  server.resetHandlers();
  observers.clear();
  window.localStorage.clear();
  vi.clearAllMocks();
});
afterAll(() => {
  server.close();
  vi.unstubAllGlobals();
});

function showHistory(queryClient: QueryClient = createQueryClient()) {
  const router = createMemoryRouter(
    [
      { path: "/", element: <div data-screen="home" /> },
      { path: "/history", element: <HistoryScreen /> },
    ],
    { initialEntries: ["/history"] },
  );
  render(
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return { user: userEvent.setup(), router, queryClient };
}

const shownMessages = () =>
  screen.queryAllByTestId("history-entry").map((entry) => within(entry).getAllByRole("paragraph")[0].textContent);
const historyReads = () => reads.filter((params) => params.get("select")?.includes("generated_text"));

describe("paging", () => {
  it("shows 20 rewrites newest first and loads the next 20 each time the end comes into view", async () => {
    showHistory();
    expect(screen.getByTestId("history-loading")).toBeInTheDocument();
    await waitFor(() => expect(shownMessages()).toHaveLength(20));
    expect(shownMessages().slice(0, 2)).toEqual(["draft 100", "draft 99"]);
    const first = screen.getAllByTestId("history-entry")[0];
    expect(first).toHaveTextContent("💼 Professional");
    expect(within(first).getByText("Rewrite 100.")).toBeInTheDocument();
    expect(first.querySelector("time")).toHaveAttribute("dateTime", rows[0].created_at);
    expect(Object.fromEntries(reads[0])).toEqual({
      select: "id,style,message,generated_text,created_at",
      order: "created_at.desc",
      limit: "20",
      offset: "0",
    });

    scrollToEnd();
    await waitFor(() => expect(shownMessages()).toHaveLength(40));
    scrollToEnd();
    await waitFor(() => expect(shownMessages()).toHaveLength(45));
    expect(shownMessages().at(-1)).toBe("draft 56");
    expect(reads.map((params) => params.get("offset"))).toEqual(["0", "20", "40"]);

    // A page shorter than 20 was the last one.
    scrollToEnd();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(reads).toHaveLength(3);
  });

  it("says so when there is no history, and offers to try again when it cannot be read", async () => {
    kept = [];
    showHistory();
    expect(await screen.findByText("No rewrites yet")).toBeInTheDocument();
    cleanup();

    answer = () => new HttpResponse(null, { status: 500 });
    const { user } = showHistory(new QueryClient({ defaultOptions: { queries: { retry: false } } }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Could not load your history.");
    answer = () => rows.slice(0, 3);
    await user.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(shownMessages()).toEqual(["draft 100", "draft 99", "draft 98"]));
  });
});

describe("search", () => {
  it("asks the service once the typing stops and shows what it found", async () => {
    const { user } = showHistory();
    await waitFor(() => expect(shownMessages()).toHaveLength(20));
    answer = (params) => (params.get("or") === searchFilter("draft 7") ? rows.filter((row) => row.id === 70) : []);

    await user.type(screen.getByPlaceholderText("Search"), "  draft 7");
    expect(screen.getByRole("searchbox")).toHaveAttribute("type", "search");
    await waitFor(() => expect(shownMessages()).toEqual(["draft 70"]));
    // One request for the whole phrase, trimmed, not one per key.
    expect(historyReads().map((params) => params.get("or"))).toEqual([null, searchFilter("draft 7")]);
    expect(historyReads()[1].get("offset")).toBe("0");

    await user.type(screen.getByPlaceholderText("Search"), "7");
    expect(await screen.findByText("No rewrites match your search")).toBeInTheDocument();
  });

  it.each([
    ["plain words", "ship it", String.raw`(message.ilike."*ship it*",generated_text.ilike."*ship it*")`],
    ["wildcards taken literally", "100%_*", String.raw`(message.ilike."*100\\%\\_\\**",generated_text.ilike."*100\\%\\_\\**")`],
    ["the filter's own characters", `a,b.(c)"d"`, String.raw`(message.ilike."*a,b.(c)\"d\"*",generated_text.ilike."*a,b.(c)\"d\"*")`],
    ["a backslash", String.raw`C:\temp`, String.raw`(message.ilike."*C:\\\\temp*",generated_text.ilike."*C:\\\\temp*")`],
  ])("writes the service's filter for %s", (_, words, filter) => {
    expect(searchFilter(words)).toBe(filter);
  });
});

describe("an entry", () => {
  it("is deleted only once the dialog is confirmed; the totals are fetched again, the plan's usage is not", async () => {
    const queryClient = createQueryClient();
    queryClient.setQueryData(usageQueryKey, { used_messages: 45, message_limit: 50, char_limit: 1000, subscription_name: "Free" });
    queryClient.setQueryData(analyticsQueryKey, { totalMessages: 45, totalTokensUsed: 0 });
    const { user } = showHistory(queryClient);
    await waitFor(() => expect(shownMessages()).toHaveLength(20));
    const second = () => screen.getAllByTestId("history-entry")[1];

    await user.click(within(second()).getByRole("button", { name: "Delete" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(dialog).toHaveTextContent("Delete this rewrite?");
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(deletes).toEqual([]);
    expect(shownMessages()[1]).toBe("draft 99");

    await user.click(within(second()).getByRole("button", { name: "Delete" }));
    await user.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(deletes).toEqual(["eq.99"]);
    await waitFor(() => expect(shownMessages().slice(0, 2)).toEqual(["draft 100", "draft 98"]));
    expect(queryClient.getQueryState(analyticsQueryKey)?.isInvalidated).toBe(true);
    expect(queryClient.getQueryState(usageQueryKey)?.isInvalidated).toBe(false);
    // The focus lands on the search field rather than on nothing.
    expect(screen.getByPlaceholderText("Search")).toHaveFocus();
  });

  it("copies the rewrite, and puts the message back into the editor with its style", async () => {
    useSettings.setState({ previousResponse: "Old answer." });
    const { user, router } = showHistory();
    await waitFor(() => expect(shownMessages()).toHaveLength(20));
    const second = screen.getAllByTestId("history-entry")[1];

    await user.click(within(second).getByRole("button", { name: "Copy" }));
    expect(writeClipboardText).toHaveBeenCalledWith("Rewrite 99.");
    expect(await within(second).findByText("Copied")).toBeInTheDocument();

    await user.click(within(second).getByRole("button", { name: "Use again" }));
    expect(router.state.location.pathname).toBe("/");
    const settings = useSettings.getState();
    expect([settings.message, settings.style, settings.previousResponse]).toEqual(["draft 99", "casual", undefined]);
  });
});
