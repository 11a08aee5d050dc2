import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { delay, http, HttpResponse } from "msw";
import { setupServer } from "msw/node";
import { MemoryRouter } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { GenerateResponse, UsageInfo } from "../../api/backendClient";
import { buildSettings } from "../../api/buildSettings";
import { createQueryClient } from "../../api/queryClient";
import { signedIn, storeSession } from "../../api/__tests__/session";
import { writeClipboardText } from "../../host/clipboard";
import { isShortcutRegistered, registerShortcut, unregisterShortcut } from "../../host/shortcuts";
import { openUrl } from "../../host/window";
import { defaultSettings } from "../../storedSettings/record";
import { useSettings } from "../../storedSettings/settingsStore";
import { ComposerScreen } from "../ComposerScreen";

// The settings live in memory only; the host's other services are recorded.
vi.mock("../../host/store", () => ({
  storeFile: () => ({ get: async () => null, set: async () => null, delete: async () => true, save: async () => null }),
}));
vi.mock("../../host/clipboard", () => ({ writeClipboardText: vi.fn(async () => undefined), readClipboardText: vi.fn() }));
vi.mock("../../host/window", () => ({ openUrl: vi.fn(async () => undefined), setFocus: vi.fn(), show: vi.fn() }));
vi.mock("../../host/shortcuts", () => ({
  isShortcutRegistered: vi.fn(async () => false),
  registerShortcut: vi.fn(async () => undefined),
  unregisterShortcut: vi.fn(async () => undefined),
}));

const api = buildSettings.apiBaseUrl;
const answerFor = (text: string, words = [{ previousWord: "hey", improvement: "Too casual for work" }]): GenerateResponse => ({
  analysis: { generatedText: text, words, userStyle: "Brief and friendly" },
});
const freePlan: UsageInfo = { used_messages: 3, message_limit: 50, char_limit: 100, subscription_name: "Free" };

const server = setupServer();
const generateBodies: Record<string, unknown>[] = [];
let usageFetches = 0;
let usage: UsageInfo = freePlan;

// Each rewrite request waits for the test to answer it, so the order of answers is the test's.
let pendingAnswers: ((response: Response) => void)[] = [];
const answerNext = (response: Response) => {
  const answer = pendingAnswers.shift();
  if (!answer) throw new Error("no rewrite request is waiting");
  answer(response);
};

beforeAll(() => server.listen({ onUnhandledRequest: "error" }));
beforeEach(() => {
  storeSession(signedIn);
  useSettings.setState({ ...defaultSettings, onboardingComplete: true });
  usage = freePlan;
  usageFetches = 0;
  generateBodies.length = 0;
  pendingAnswers = [];
  server.use(
    http.get(`${api}/account/usage`, () => {
      usageFetches += 1;
      return HttpResponse.json(usage);
    }),
    http.post(`${api}/generate`, async ({ request }) => {
      generateBodies.push((await request.json()) as Record<string, unknown>);
      return new Promise<Response>((resolve) => pendingAnswers.push(resolve));
    }),
  );
});
afterEach(() => {
  cleanup();
  server.resetHandlers();
  window.localStorage.clear();
  vi.clearAllMocks();
});
afterAll(() => server.close());

let queryClient: QueryClient;
function showComposer() {
  queryClient = createQueryClient();
  const user = userEvent.setup();
  const view = render(
    <QueryClientProvider client={queryClient}>
      <MemoryRouter>
        <ComposerScreen />
      </MemoryRouter>
    </QueryClientProvider>,
  );
  return { user, ...view };
}

const editor = () => screen.getByRole<HTMLTextAreaElement>("textbox", { name: "Message" });
const generateButton = () => screen.getByRole("button", { name: /Generate|Text too long/ });
const settings = () => useSettings.getState();
const usageArrived = () => waitFor(() => expect(usageFetches).toBeGreaterThan(0));

describe("a rewrite", () => {
  it("stores the answer, copies it, clears the feedback and refreshes the usage", async () => {
    useSettings.setState({ message: "hey team", feedback: "old feedback", additionalContext: "to my boss" });
    const { user } = showComposer();
    await usageArrived();

    await user.click(generateButton());
    await waitFor(() => expect(generateBodies).toHaveLength(1));
    expect(generateBodies[0]).toEqual({
      message: "hey team",
      style: "professional",
      fact_check: false,
      additional_context: "to my boss",
      not_helpful_context: "old feedback",
    });
    expect(generateButton()).toBeDisabled();
    expect(generateButton()).toHaveAttribute("aria-busy", "true");

    const answer = { ...answerFor("Good morning, team."), requestId: "kept-as-sent" };
    act(() => answerNext(HttpResponse.json(answer)));

    await screen.findByTestId("response-card");
    expect(screen.getByTestId("response-text")).toHaveTextContent("Good morning, team.");
    expect(settings().feedback).toBeUndefined();
    expect(settings().previousResponse).toBe("Good morning, team.");
    expect(settings().previousMessageData).toEqual(answer);
    expect(writeClipboardText).toHaveBeenCalledWith("Good morning, team.");
    await waitFor(() => expect(usageFetches).toBe(2));
    expect(generateButton()).toBeEnabled();
  });

  it("a failure without a stored result shows the error panel with the error's text", async () => {
    useSettings.setState({ message: "hey team" });
    const { user } = showComposer();
    await user.click(generateButton());
    await waitFor(() => expect(pendingAnswers).toHaveLength(1));
    act(() => answerNext(new HttpResponse(null, { status: 500 })));

    const panel = await screen.findByRole("alert");
    expect(panel).toHaveTextContent("Could not generate response");
    expect(panel).toHaveTextContent("Please try again or contact support.");
    expect(within(panel).getByTestId("error-message")).toHaveTextContent("Failed to generate response");
    expect(writeClipboardText).not.toHaveBeenCalled();
    expect(settings().previousMessageData).toBeUndefined();
  });

  it("a failure with a stored result keeps the stored result on view and shows no panel", async () => {
    useSettings.setState({ message: "hey team", previousMessageData: answerFor("Stored answer") });
    const { user } = showComposer();
    expect(screen.getByTestId("response-text")).toHaveTextContent("Stored answer");

    await user.click(generateButton());
    // While the new request is out, the stored result stays on view.
    await waitFor(() => expect(pendingAnswers).toHaveLength(1));
    expect(screen.getByTestId("response-text")).toHaveTextContent("Stored answer");
    act(() => answerNext(new HttpResponse(null, { status: 502 })));

    await waitFor(() => expect(generateButton()).not.toHaveAttribute("aria-busy"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByTestId("response-text")).toHaveTextContent("Stored answer");
  });

  it("without a session the panel says so and nothing is sent", async () => {
    storeSession(null);
    useSettings.setState({ message: "hey team" });
    const { user } = showComposer();
    await user.click(generateButton());
    expect(await screen.findByTestId("error-message")).toHaveTextContent("Token or refresh token not found");
    expect(generateBodies).toHaveLength(0);
  });

  it("an answer without an analysis leaves nothing on view and copies the empty text", async () => {
    useSettings.setState({ message: "hey team", previousMessageData: answerFor("Stored answer") });
    const { user } = showComposer();
    await user.click(generateButton());
    await waitFor(() => expect(pendingAnswers).toHaveLength(1));
    act(() => answerNext(HttpResponse.json({ requestId: "r" })));

    const panel = await screen.findByRole("alert");
    expect(within(panel).queryByTestId("error-message")).toBeNull();
    expect(screen.queryByTestId("response-card")).toBeNull();
    expect(writeClipboardText).toHaveBeenCalledWith("");
  });

  it("a newer request stops a pending one, whose late answer is ignored", async () => {
    useSettings.setState({ message: "hey team", previousMessageData: answerFor("Stored answer") });
    const { user } = showComposer();
    await user.click(generateButton());
    await waitFor(() => expect(pendingAnswers).toHaveLength(1));

    // "Submit" under the card is never disabled, so it can send while the first is out.
    await user.click(screen.getByRole("button", { name: "Not helpful?" }));
    await user.type(screen.getByPlaceholderText("Please input your feedback here"), "shorter");
    await user.click(screen.getByRole("button", { name: "Submit" }));
    await waitFor(() => expect(pendingAnswers).toHaveLength(2));
    expect(generateBodies[1]).toMatchObject({ not_helpful_context: "shorter" });

    const [first] = pendingAnswers.splice(0, 1);
    act(() => answerNext(HttpResponse.json(answerFor("Second answer"))));
    await waitFor(() => expect(screen.getByTestId("response-text")).toHaveTextContent("Second answer"));
    act(() => first?.(HttpResponse.json(answerFor("First answer"))));

    // The first was stopped, so only the second's answer refreshes the usage.
    await waitFor(() => expect(usageFetches).toBeGreaterThanOrEqual(2));
    expect(screen.getByTestId("response-text")).toHaveTextContent("Second answer");
    expect(settings().previousResponse).toBe("Second answer");
    expect(vi.mocked(writeClipboardText).mock.calls).toEqual([["Second answer"]]);
  });

  it("an answer that arrives after the composer left changes nothing but the usage's freshness", async () => {
    useSettings.setState({ message: "hey team", feedback: "keep me" });
    const { user, unmount } = showComposer();
    await usageArrived();
    await user.click(generateButton());
    await waitFor(() => expect(pendingAnswers).toHaveLength(1));
    unmount();

    act(() => answerNext(HttpResponse.json(answerFor("Too late"))));
    await waitFor(() => expect(queryClient.getQueryState(["subscription"])?.isInvalidated).toBe(true));
    await delay(20);
    expect(settings().feedback).toBe("keep me");
    expect(settings().previousMessageData).toBeUndefined();
    expect(settings().previousResponse).toBe("");
    expect(writeClipboardText).not.toHaveBeenCalled();
  });

  it("\"Not helpful?\" sends the feedback and the own result, then closes the field", async () => {
    useSettings.setState({ message: "hey team", style: "casual", factCheck: true });
    const { user } = showComposer();
    await user.click(generateButton());
    await waitFor(() => expect(pendingAnswers).toHaveLength(1));
    act(() => answerNext(HttpResponse.json(answerFor("Hello team."))));
    await screen.findByTestId("response-card");

    await user.click(screen.getByRole("button", { name: "Not helpful?" }));
    const field = screen.getByPlaceholderText("Please input your feedback here");
    expect(field).toHaveFocus();
    await user.click(screen.getByRole("button", { name: "Not helpful?" }));
    expect(screen.getAllByPlaceholderText("Please input your feedback here")).toHaveLength(1);
    await user.type(field, "too stiff{Enter}");
    expect(settings().feedback).toBe("too stiff");
    expect(generateBodies).toHaveLength(1);

    await user.click(screen.getByRole("button", { name: "Submit" }));
    await waitFor(() => expect(generateBodies).toHaveLength(2));
    expect(generateBodies[1]).toEqual({
      message: "hey team",
      style: "casual",
      fact_check: true,
      not_helpful_context: "too stiff",
      previous_response: "Hello team.",
    });
    act(() => answerNext(HttpResponse.json(answerFor("Hi all."))));
    await waitFor(() => expect(screen.getByTestId("response-text")).toHaveTextContent("Hi all."));
    expect(screen.queryByPlaceholderText("Please input your feedback here")).toBeNull();
    expect(settings().feedback).toBeUndefined();
  });
});

describe("the stored result after a restart", () => {
  it("is on view at once, and the analysis is drawn over the editor's current text", async () => {
    useSettings.setState({
      message: "hey, the cat sat",
      previousMessageData: answerFor("Hello, the cat sat down.", [
        { previousWord: "hey", improvement: "A greeting for work" },
        { previousWord: "sat", improvement: "Say where" },
      ]),
    });
    const { user } = showComposer();
    expect(screen.getByTestId("response-text")).toHaveTextContent("Hello, the cat sat down.");

    await user.click(screen.getByRole("button", { name: "Show analysis" }));
    const paragraph = await screen.findByTestId("highlighted-message");
    expect([...paragraph.querySelectorAll("mark")].map((mark) => mark.textContent)).toEqual(["hey", "sat"]);
    expect(screen.getByTestId("user-style")).toHaveTextContent("Brief and friendly");

    // The underlines follow the text as it is edited.
    await user.clear(editor());
    await user.type(editor(), "the cat sat");
    expect([...paragraph.querySelectorAll("mark")].map((mark) => mark.textContent)).toEqual(["sat"]);
    expect(paragraph).toHaveTextContent("the cat sat");

    await user.click(screen.getByRole("button", { name: "Hide analysis" }));
    expect(screen.queryByTestId("analysis")).toBeNull();
  });

  it("\"Copied\" removes a stored result, but not the result of this visit", async () => {
    useSettings.setState({ message: "hey team", previousMessageData: answerFor("Stored answer") });
    const { user } = showComposer();
    await user.click(screen.getByRole("button", { name: "Copied" }));
    expect(screen.queryByTestId("response-card")).toBeNull();
    expect(settings().previousMessageData).toBeUndefined();

    await user.click(generateButton());
    await waitFor(() => expect(pendingAnswers).toHaveLength(1));
    act(() => answerNext(HttpResponse.json(answerFor("Fresh answer"))));
    await screen.findByTestId("response-card");
    await user.click(screen.getByRole("button", { name: "Copied" }));
    expect(screen.getByTestId("response-text")).toHaveTextContent("Fresh answer");
    expect(settings().previousMessageData).toBeUndefined();
  });

  it("a stored analysis with no rewritten text or style shows the fallbacks", async () => {
    useSettings.setState({ message: "hey", previousMessageData: { analysis: { words: [] } } as unknown as GenerateResponse });
    const { user } = showComposer();
    expect(screen.getByTestId("response-text")).toHaveTextContent("Error?");
    await user.click(screen.getByRole("button", { name: "Show analysis" }));
    expect(await screen.findByTestId("user-style")).toHaveTextContent("Error");
  });
});

describe("the editor and the limits", () => {
  it("stops at the character limit and takes only shortening edits there", async () => {
    useSettings.setState({ message: "x".repeat(99) });
    const { user } = showComposer();
    await usageArrived();
    await waitFor(() => expect(screen.getByTestId("characters-left")).toHaveTextContent("1"));

    await user.type(editor(), "yz");
    expect(settings().message).toBe(`${"x".repeat(99)}y`);
    expect(editor().value).toBe(`${"x".repeat(99)}y`);
    expect(generateButton()).toHaveTextContent("Text too long");
    expect(generateButton()).toBeDisabled();
    expect(screen.getByTestId("character-ring")).toHaveAttribute("data-color", "#dc2626");
    expect(screen.getByTestId("characters-left")).toHaveTextContent("0");

    await user.type(editor(), "{Backspace}");
    expect(settings().message).toHaveLength(99);
    expect(generateButton()).toHaveTextContent("Generate");
    expect(generateButton()).toBeEnabled();
  });

  it("takes a paste past the limit, then only shortening edits", async () => {
    useSettings.setState({ message: "x".repeat(90) });
    const { user } = showComposer();
    await usageArrived();
    await waitFor(() => expect(screen.getByTestId("characters-left")).toHaveTextContent("10"));
    await user.click(editor());
    await user.paste("p".repeat(30));
    expect(settings().message).toHaveLength(120);
    expect(screen.getByTestId("characters-left")).toHaveTextContent("-20");
    await user.type(editor(), "q");
    expect(settings().message).toHaveLength(120);
  });

  it("does not limit typing before the usage has arrived", async () => {
    server.use(http.get(`${api}/account/usage`, async () => {
      await delay("infinite");
      return HttpResponse.json(usage);
    }));
    useSettings.setState({ message: "x".repeat(150) });
    const { user } = showComposer();
    await user.type(editor(), "y");
    expect(settings().message).toHaveLength(151);
    expect(generateButton()).toHaveTextContent("Generate");
    expect(screen.getByTestId("characters-left")).toHaveTextContent("-101");
  });

  it.each([
    ["", false],
    ["   ", true],
  ])("the submit button with the message %j is enabled: %s", async (message, enabled) => {
    useSettings.setState({ message });
    showComposer();
    await usageArrived();
    expect(generateButton()).toHaveProperty("disabled", !enabled);
  });

  it("Enter in the editor inserts a line break and sends nothing", async () => {
    useSettings.setState({ message: "hey" });
    const { user } = showComposer();
    await user.type(editor(), "{Enter}team");
    expect(settings().message).toBe("hey\nteam");
    expect(generateBodies).toHaveLength(0);
  });

  it("the message limit shows the limit panel; \"Upgrade\" opens the plan page and sends nothing", async () => {
    usage = { ...freePlan, used_messages: 50 };
    useSettings.setState({ message: "hey team" });
    const { user } = showComposer();
    const panel = await screen.findByTestId("limit-panel");
    expect(panel).toHaveTextContent("You have reached your message limit.");
    expect(panel).toHaveTextContent("Upgrade to continue.");
    expect(screen.queryByRole("button", { name: /Generate/ })).toBeNull();
    expect(screen.queryByRole("button", { name: "Add additional context" })).toBeNull();

    await user.click(screen.getByRole("button", { name: "Upgrade" }));
    expect(openUrl).toHaveBeenCalledWith(`${buildSettings.siteUrl}/settings`);
    await user.type(editor(), "!");
    expect(settings().message).toBe("hey team!");
    await user.click(screen.getByRole("switch"));
    expect(settings().factCheck).toBe(true);
    await delay(20);
    expect(generateBodies).toHaveLength(0);
  });
});

describe("the form's controls", () => {
  it("the context field opens with the focus, ignores Enter, and its text is still sent once closed", async () => {
    useSettings.setState({ message: "hey team" });
    const { user } = showComposer();
    await user.click(screen.getByRole("button", { name: "Add additional context" }));
    const field = screen.getByPlaceholderText("Add additional context");
    expect(field).toHaveFocus();
    await user.type(field, "to my boss{Enter}");
    expect(generateBodies).toHaveLength(0);
    expect(settings().additionalContext).toBe("to my boss");

    await user.click(screen.getByRole("button", { name: "Close additional context" }));
    expect(screen.queryByPlaceholderText("Add additional context")).toBeNull();
    await user.click(generateButton());
    await waitFor(() => expect(generateBodies).toHaveLength(1));
    expect(generateBodies[0]).toMatchObject({ additional_context: "to my boss" });
  });

  it("the style list shows the eight styles in order, then \"New style…\", and sets the chosen one", async () => {
    const { user } = showComposer();
    // The menu's own button, once its code has arrived.
    const picker = await screen.findByRole("button", { name: "Writing style", expanded: false });
    expect(picker).toHaveTextContent("💼 Professional");
    await user.click(picker);
    const items = await screen.findAllByRole("menuitem");
    expect(items.map((item) => item.textContent)).toEqual([
      "💼 Professional",
      "🙂 Casual",
      "🤬 Aggressive",
      "🤔 Neutral",
      "😂 Funny",
      "🤯 Crazy",
      "🤑 Business",
      "🤩 Exaggerated",
      "New style…",
    ]);
    await user.click(items[6] as HTMLElement);
    expect(settings().style).toBe("business");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(picker).toHaveTextContent("🤑 Business");

    await user.click(picker);
    await screen.findByRole("menu");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(settings().style).toBe("business");
    expect(generateBodies).toHaveLength(0);
  });

  it("a style the list does not know shows only the chevron", () => {
    useSettings.setState({ style: "friendly" });
    showComposer();
    expect(screen.getByRole("button", { name: "Writing style" })).toHaveTextContent(/^$/);
  });
});

describe("the global shortcut", () => {
  it("is registered while the composer is on view, and again with a changed shortcut", async () => {
    const { unmount } = showComposer();
    await waitFor(() => expect(registerShortcut).toHaveBeenCalledTimes(1));
    expect(vi.mocked(registerShortcut).mock.calls[0]?.[0]).toBe("Shift+CommandOrControl+I");

    act(() => settings().setShortcut("Alt+K"));
    await waitFor(() => expect(registerShortcut).toHaveBeenCalledTimes(2));
    expect(unregisterShortcut).toHaveBeenCalledWith("Shift+CommandOrControl+I");
    expect(isShortcutRegistered).toHaveBeenLastCalledWith("Alt+K");
    expect(vi.mocked(registerShortcut).mock.calls[1]?.[0]).toBe("Alt+K");

    unmount();
    expect(unregisterShortcut).toHaveBeenLastCalledWith("Alt+K");
  });
});

describe("a rewrite as it is written", () => {
  // An answer of events the test writes one at a time.
  function streamedAnswer() {
    let writer: ReadableStreamDefaultController<Uint8Array> | undefined;
    const body = new ReadableStream<Uint8Array>({ start: (controller) => void (writer = controller) });
    act(() => answerNext(new HttpResponse(body, { headers: { "Content-Type": "text/event-stream" } })));
    return async (name: string, data: unknown) => {
      await act(async () => writer?.enqueue(new TextEncoder().encode(`event: ${name}\ndata: ${JSON.stringify(data)}\n\n`)));
    };
  }

  it("grows on the card, and only the whole rewrite is copied, with what comes with it", async () => {
    useSettings.setState({ message: "hey team" });
    const { user } = showComposer();
    await user.click(generateButton());
    await waitFor(() => expect(pendingAnswers).toHaveLength(1));
    const send = streamedAnswer();

    await send("piece", { text: "Good " });
    expect(await screen.findByTestId("response-text")).toHaveTextContent("Good");
    await send("piece", { text: "morning" });
    await waitFor(() => expect(screen.getByTestId("response-text")).toHaveTextContent("Good morning"));
    expect(screen.getByTestId("writing")).toHaveTextContent("Writing…");
    expect(screen.queryByRole("button", { name: "Not helpful?" })).toBeNull();
    expect(screen.queryByText("Copied")).toBeNull();
    expect(writeClipboardText).not.toHaveBeenCalled();
    // While it is written, "Generate" can start another.
    expect(generateButton()).toBeEnabled();

    await send("done", answerFor("Good morning, team."));
    await waitFor(() => expect(screen.getByText("Copied")).toBeVisible());
    expect(screen.getByTestId("response-text")).toHaveTextContent("Good morning, team.");
    expect(screen.getByRole("button", { name: "Not helpful?" })).toBeVisible();
    expect(screen.queryByTestId("writing")).toBeNull();
    expect(vi.mocked(writeClipboardText).mock.calls).toEqual([["Good morning, team."]]);
    expect(settings().previousResponse).toBe("Good morning, team.");
  });

  it.each([
    ["the Stop button", async (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole("button", { name: "Stop" }))],
    ["Escape", async (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Escape}")],
  ])("%s ends it: the card keeps what was written, marked stopped, and nothing is copied or stored", async (_, stop) => {
    useSettings.setState({ message: "hey team", previousMessageData: answerFor("Stored answer") });
    const { user } = showComposer();
    await user.click(generateButton());
    await waitFor(() => expect(pendingAnswers).toHaveLength(1));
    const send = streamedAnswer();
    await send("piece", { text: "Half a rew" });
    await waitFor(() => expect(screen.getByTestId("response-text")).toHaveTextContent("Half a rew"));

    await stop(user);
    await waitFor(() => expect(screen.getByTestId("writing")).toHaveTextContent("Stopped"));
    await send("piece", { text: "rite" });
    await send("done", answerFor("Half a rewrite"));
    expect(screen.getByTestId("response-text")).toHaveTextContent(/^Half a rew$/);
    expect(writeClipboardText).not.toHaveBeenCalled();
    expect(settings().previousMessageData).toEqual(answerFor("Stored answer"));
    expect(generateButton()).toBeEnabled();
  });

  it("an error event mid-stream is the panel's error", async () => {
    useSettings.setState({ message: "hey team" });
    const { user } = showComposer();
    await user.click(generateButton());
    await waitFor(() => expect(pendingAnswers).toHaveLength(1));
    const send = streamedAnswer();
    await send("piece", { text: "Half" });
    await send("error", { error: "The rewrite failed: The model's answer broke off before its end" });
    expect(await screen.findByTestId("error-message")).toHaveTextContent("broke off before its end");
    expect(screen.queryByTestId("response-card")).toBeNull();
    expect(writeClipboardText).not.toHaveBeenCalled();
  });
});
