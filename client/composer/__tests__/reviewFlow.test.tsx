import { act, cleanup, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { signedIn, storeSession } from "../../api/__tests__/session";
import { writeClipboardText } from "../../host/clipboard";
import { pasteBack } from "../../host/pasteBack";
import { defaultSettings } from "../../storedSettings/record";
import { useSettings } from "../../storedSettings/settingsStore";
import { initialPasteBackState, usePasteBack } from "../pasteBack/pasteBackStore";
import { answerFor, composerServer, showComposer } from "./composerHarness";

vi.mock("../../host/store", () => ({
  storeFile: () => ({ get: async () => null, set: async () => null, delete: async () => true, save: async () => null }),
}));
vi.mock("../../host/clipboard", () => ({ writeClipboardText: vi.fn(async () => undefined), readClipboardText: vi.fn() }));
vi.mock("../../host/window", () => ({ openUrl: vi.fn(async () => undefined), setFocus: vi.fn(), show: vi.fn() }));
vi.mock("../../host/pasteBack", () => ({
  pasteBack: vi.fn(async () => undefined),
  captureSource: vi.fn(async () => ({ capture: 7, pasteBack: true, application: "Text Editor" })),
}));
vi.mock("../../host/shortcuts", () => ({
  isShortcutRegistered: vi.fn(async () => false),
  registerShortcut: vi.fn(async () => undefined),
  unregisterShortcut: vi.fn(async () => undefined),
}));

const message = "hey team,\nwe gotta ship it";
const rewrite = "Hello team,\nwe must ship it today.";
const words = [
  { previousWord: "hey", improvement: "A greeting that suits work" },
  { previousWord: "gotta", improvement: "Plainer and more formal" },
];
let next = answerFor(rewrite, words);
const { server } = composerServer(() => next);

beforeAll(() => server.listen({ onUnhandledRequest: "error" }));
beforeEach(() => {
  storeSession(signedIn);
  next = answerFor(rewrite, words);
  useSettings.setState({ ...defaultSettings, onboardingComplete: true, message, previousMessageData: answerFor(rewrite, words) });
});
afterEach(() => {
  cleanup();
  window.localStorage.clear();
  vi.clearAllMocks();
});
afterAll(() => server.close());

const changes = () => screen.getAllByTestId("review-change");
const pressed = () => changes().map((change) => change.getAttribute("aria-pressed"));
const lastClipboard = () => vi.mocked(writeClipboardText).mock.calls.at(-1)?.[0];

describe("reviewing the changes of a rewrite", () => {
  it("shows each change as a toggle, accepted at first, and copies the composed text on every toggle", async () => {
    const user = showComposer();
    await user.click(screen.getByRole("button", { name: "Review changes" }));
    expect(await screen.findByTestId("review")).toBeInTheDocument();
    expect(changes().map((change) => change.getAttribute("aria-label"))).toEqual([
      "Replace “hey” with “Hello”",
      "Replace “gotta” with “must”",
      "Insert “today.”",
    ]);
    expect(pressed()).toEqual(["true", "true", "true"]);
    expect(within(changes()[0] as HTMLElement).getByText("hey").tagName).toBe("DEL");
    expect(within(changes()[0] as HTMLElement).getByText("Hello").tagName).toBe("INS");
    expect(screen.getByTestId("review-result").textContent).toBe(rewrite);
    // Opening the review copies nothing: the rewrite is on the clipboard already.
    expect(writeClipboardText).not.toHaveBeenCalled();

    await user.click(changes()[0] as HTMLElement);
    expect(pressed()).toEqual(["false", "true", "true"]);
    expect(lastClipboard()).toBe("hey team,\nwe must ship it today.");
    await user.click(changes()[2] as HTMLElement);
    expect(lastClipboard()).toBe("hey team,\nwe must ship it");
    await user.click(changes()[1] as HTMLElement);
    expect(lastClipboard()).toBe(message);
    expect(screen.getByTestId("review-result").textContent).toBe(message);
    await user.click(changes()[1] as HTMLElement);
    expect(lastClipboard()).toBe("hey team,\nwe must ship it");
    expect(writeClipboardText).toHaveBeenCalledTimes(4);

    // "Done" leaves the text that was copied on view, and the choices survive reopening.
    await user.click(screen.getByRole("button", { name: "Done" }));
    expect(screen.queryByTestId("review")).toBeNull();
    expect(screen.getByTestId("response-text").textContent).toBe("hey team,\nwe must ship it");
    await user.click(screen.getByRole("button", { name: "Review changes" }));
    expect(pressed()).toEqual(["false", "true", "false"]);
  });

  it("is worked by keyboard, and a change the analysis explains shows its explanation on focus", async () => {
    const user = showComposer();
    await user.click(screen.getByRole("button", { name: "Review changes" }));
    await screen.findByTestId("review");
    expect(changes()[1]).toHaveAccessibleDescription("Plainer and more formal");
    expect(changes()[2]).not.toHaveAccessibleDescription();

    act(() => (changes()[1] as HTMLElement).focus());
    const card = await screen.findByText("Plainer and more formal", { selector: "[data-radix-popper-content-wrapper] *" });
    expect(card).toBeVisible();
    await user.keyboard(" ");
    expect(pressed()).toEqual(["true", "false", "true"]);
    expect(lastClipboard()).toBe("Hello team,\nwe gotta ship it today.");
  });

  it("a change toggled in passing by pointer leaves no card open behind it", async () => {
    const user = showComposer();
    await user.click(screen.getByRole("button", { name: "Review changes" }));
    await screen.findByTestId("review");
    const explained = changes()[0] as HTMLElement;
    // Toggled in passing, before the card's delay is over.
    await user.hover(explained);
    await user.click(explained);
    await user.unhover(explained);
    await user.click(changes()[2] as HTMLElement);
    // Past both delays: nothing may open it again.
    await new Promise((resolve) => setTimeout(resolve, 1100));
    expect(document.querySelector("[data-radix-popper-content-wrapper]")).toBeNull();
  });

  it("a new rewrite starts the review over with every change accepted", async () => {
    const user = showComposer();
    await user.click(screen.getByRole("button", { name: "Review changes" }));
    await screen.findByTestId("review");
    await user.click(changes()[0] as HTMLElement);

    next = answerFor("Hi team,\nwe must ship it.", words);
    await user.click(screen.getByRole("button", { name: /Generate/ }));
    await waitFor(() => expect(screen.getByTestId("review-result").textContent).toBe("Hi team,\nwe must ship it."));
    expect(pressed().every((state) => state === "true")).toBe(true);
    expect(lastClipboard()).toBe("Hi team,\nwe must ship it.");
  });

  it("paste back sends what the review made of the rewrite, the text the clipboard holds", async () => {
    usePasteBack.setState({
      ...initialPasteBackState,
      captured: { capture: 7, text: message, saved: "before", canPasteBack: true, application: "Text Editor" },
      rewriteOf: 7,
    });
    try {
      const user = showComposer();
      await user.click(screen.getByRole("button", { name: "Review changes" }));
      await user.click((await screen.findAllByTestId("review-change"))[2] as HTMLElement);
      await user.click(screen.getByRole("button", { name: "Paste back" }));
      await waitFor(() => expect(pasteBack).toHaveBeenCalledTimes(1));
      expect(vi.mocked(pasteBack).mock.calls[0]?.[0]).toEqual({
        capture: 7,
        text: lastClipboard(),
        restore: "before",
      });
      expect(lastClipboard()).toBe("Hello team,\nwe must ship it");
    } finally {
      usePasteBack.setState(initialPasteBackState);
    }
  });

  it("carries a formatted capture's marks to the clipboard, the card and paste back, following the kept words", async () => {
    const html = "<p>hey <b>team</b>,<br>we <i>gotta</i> ship it</p>";
    usePasteBack.setState({
      ...initialPasteBackState,
      captured: { capture: 7, text: message, saved: "before", canPasteBack: true, application: "Writer", html },
      rewriteOf: 7,
    });
    try {
      const user = showComposer();
      expect(await screen.findByTestId("formatting-kept")).toHaveTextContent("Formatting kept");
      await user.click(screen.getByRole("button", { name: "Review changes" }));
      // "gotta" turned down: it comes back italic, as the source had it.
      await user.click((await screen.findAllByTestId("review-change"))[1] as HTMLElement);
      await waitFor(() =>
        expect(vi.mocked(writeClipboardText).mock.calls.at(-1)).toEqual([
          "Hello team,\nwe gotta ship it today.",
          "<p>Hello <b>team</b>,<br>we <i>gotta</i> ship it today.</p>",
        ]),
      );
      await user.click(screen.getByRole("button", { name: "Paste back" }));
      await waitFor(() => expect(pasteBack).toHaveBeenCalledTimes(1));
      expect(vi.mocked(pasteBack).mock.calls[0]?.[0]).toEqual({
        capture: 7,
        text: "Hello team,\nwe gotta ship it today.",
        restore: "before",
        html: "<p>Hello <b>team</b>,<br>we <i>gotta</i> ship it today.</p>",
      });
    } finally {
      usePasteBack.setState(initialPasteBackState);
    }
  });

  it("shows no note and sends plain text alone for a capture without formatting", async () => {
    usePasteBack.setState({
      ...initialPasteBackState,
      captured: { capture: 7, text: message, saved: "before", canPasteBack: true, application: "Writer", html: "<p>hey team</p>" },
      rewriteOf: 7,
    });
    try {
      const user = showComposer();
      await user.click(await screen.findByRole("button", { name: "Paste back" }));
      await waitFor(() => expect(pasteBack).toHaveBeenCalledTimes(1));
      expect(vi.mocked(pasteBack).mock.calls[0]?.[0]).toEqual({ capture: 7, text: rewrite, restore: "before" });
      expect(screen.queryByTestId("formatting-kept")).toBeNull();
    } finally {
      usePasteBack.setState(initialPasteBackState);
    }
  });
});
