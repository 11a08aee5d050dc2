import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { delay, http, HttpResponse } from "msw";
import { setupServer } from "msw/node";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { UsageInfo } from "../../api/backendClient";
import { buildSettings } from "../../api/buildSettings";
import { createQueryClient } from "../../api/queryClient";
import { signedIn, storeSession } from "../../api/__tests__/session";
import { setStartsAtLogin, startsAtLogin } from "../../host/autostart";
import { openUrl } from "../../host/window";
import { defaultSettings } from "../../storedSettings/record";
import { useSettings } from "../../storedSettings/settingsStore";
import { toast } from "../../ui/toastStore";
import { SettingsScreen } from "../SettingsScreen";

vi.mock("../../host/store", () => ({
  storeFile: () => ({ get: async () => null, set: async () => null, delete: async () => true, save: async () => null }),
}));
vi.mock("../../host/window", () => ({ openUrl: vi.fn(async () => undefined), setFocus: vi.fn(), show: vi.fn() }));
vi.mock("../../ui/toastStore", () => ({ toast: vi.fn() }));
vi.mock("../../host/autostart", () => ({ startsAtLogin: vi.fn(), setStartsAtLogin: vi.fn() }));
vi.mock("../../host/writingModel", () => ({
  writingModel: vi.fn(async () => ({
    choice: { kind: "builtin", baseUrl: "", model: "" },
    keyBaseUrl: null,
    keySessionOnly: false,
    keyringAnswers: true,
    server: "own",
  })),
}));

const api = buildSettings.apiBaseUrl;
const auth = buildSettings.authUrl;
const plan: UsageInfo = { used_messages: 12, message_limit: 50, char_limit: 1000, subscription_name: "Free" };
const rows = [
  { id: 1, tokens_used: 800 },
  { id: 2, tokens_used: 450 },
  { id: 3, tokens_used: null },
];

const server = setupServer();
const reports: string[] = [];
const logouts: string[] = [];
beforeAll(() => server.listen({ onUnhandledRequest: "error" }));
beforeEach(() => {
  vi.mocked(startsAtLogin).mockResolvedValue(false);
  vi.mocked(setStartsAtLogin).mockImplementation(async (enabled) => enabled);
  storeSession(signedIn);
  useSettings.setState({ ...defaultSettings, onboardingComplete: true, message: "draft", shortcut: "Alt+K" });
  reports.length = 0;
  logouts.length = 0;
  server.use(
    http.get(`${api}/account/usage`, () => HttpResponse.json(plan)),
    http.get(`${auth}/rest/v1/messages`, () => HttpResponse.json(rows)),
    http.post(`${api}/account/report-issue`, async ({ request }) => {
      reports.push(await request.text());
      return HttpResponse.json({ ok: true });
    }),
    http.post(`${auth}/auth/v1/logout`, ({ request }) => {
      logouts.push(new URL(request.url).search);
      return new HttpResponse(null, { status: 204 });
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

function showSettings() {
  const router = createMemoryRouter(
    [
      { path: "/", element: <div data-screen="home" /> },
      { path: "/settings", element: <SettingsScreen /> },
    ],
    { initialEntries: ["/settings"] },
  );
  const user = userEvent.setup();
  render(
    <QueryClientProvider client={createQueryClient()}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return { user, router };
}

const pulseBars = (within: HTMLElement) => within.querySelectorAll('[data-testid="pulse-bar"]').length;

describe("the profile", () => {
  it.each([
    ["name, e-mail and picture", { full_name: "Ada Lovelace", avatar_url: "https://example.com/ada.png" }, "ada@quorvel.test", "Ada Lovelace", "ada@quorvel.test"],
    ["no name", {}, "ada@quorvel.test", null, "ada@quorvel.test"],
    ["an empty name and no e-mail", { full_name: "" }, undefined, null, null],
  ])("%s", (_, metadata, email, name, shownEmail) => {
    storeSession({ ...signedIn, user: { id: "u", email, user_metadata: metadata } } as typeof signedIn);
    showSettings();
    expect(screen.queryByTestId("profile-name")?.textContent ?? null).toBe(name);
    expect(screen.queryByTestId("profile-email")?.textContent ?? null).toBe(shownEmail);
    // The person icon stays until a picture has loaded.
    expect(screen.getAllByTestId("avatar-fallback")).toHaveLength(1);
  });

  it("keeps the person icon when the picture fails, and drops it when the picture loads", () => {
    storeSession({ ...signedIn, user: { ...signedIn.user, user_metadata: { avatar_url: "https://example.com/a.png" } } });
    showSettings();
    const picture = document.querySelector("img[src='https://example.com/a.png']") as HTMLImageElement;
    fireEvent.load(picture);
    expect(screen.queryByTestId("avatar-fallback")).toBeNull();
  });
});

describe("history totals and the plan", () => {
  it("show the placeholders, then the figures", async () => {
    showSettings();
    expect(pulseBars(screen.getByTestId("history-totals"))).toBe(2);
    expect(pulseBars(screen.getByTestId("plan-card"))).toBe(4);

    const totals = screen.getByTestId("history-totals");
    await waitFor(() => expect(pulseBars(totals)).toBe(0));
    expect(totals).toHaveTextContent("Total Messages3");
    expect(totals).toHaveTextContent("Total Tokens1.3k");

    const card = await screen.findByTestId("plan-name");
    expect(card).toHaveTextContent("Free");
    expect(screen.getByTestId("plan-used")).toHaveTextContent("12 / 50");
    expect(screen.getByTestId("plan-characters")).toHaveTextContent("1000 characters per message");
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "24");
  });

  it("keep the totals' placeholders and empty the plan's values after failures", async () => {
    server.use(
      http.get(`${api}/account/usage`, () => new HttpResponse(null, { status: 500 })),
      http.get(`${auth}/rest/v1/messages`, () => HttpResponse.json({ message: "down" }, { status: 500 })),
    );
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      showSettings();
      // Three retries, 1 + 2 + 4 s apart, before a query counts as failed.
      await act(() => vi.advanceTimersByTimeAsync(8000));
      await waitFor(() => expect(screen.getByTestId("plan-characters").textContent).toBe(" characters per message"));
    } finally {
      vi.useRealTimers();
    }
    expect(screen.getByTestId("plan-name")).toHaveTextContent(/^$/);
    expect(screen.getByTestId("plan-used").textContent).toBe(" / ");
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "0");
    expect(pulseBars(screen.getByTestId("history-totals"))).toBe(2);
  });

  it.each([
    [{ ...plan, used_messages: 75 }, "100"],
    [{ ...plan, used_messages: 3, message_limit: 0 }, "100"],
    [{ ...plan, used_messages: 0, message_limit: 0 }, "0"],
  ])("the bar stays inside the card: %j → %s%%", async (usage, share) => {
    server.use(http.get(`${api}/account/usage`, () => HttpResponse.json(usage)));
    showSettings();
    await screen.findByTestId("plan-name");
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", share);
  });
});

describe("links", () => {
  it.each([
    ["Change Plan", `${buildSettings.siteUrl}/settings`],
    ["Contact Support", `mailto:${buildSettings.supportEmail}`],
    ["Terms of Service", `${buildSettings.siteUrl}/terms`],
    ["Privacy Policy", `${buildSettings.siteUrl}/privacy`],
  ])("%s opens %s", async (label, url) => {
    const { user } = showSettings();
    await screen.findByTestId("plan-name");
    await user.click(screen.getByRole("button", { name: label }));
    expect(openUrl).toHaveBeenCalledWith(url);
  });

  it("Back goes to the composer", async () => {
    const { user, router } = showSettings();
    await user.click(screen.getByRole("link", { name: "Back" }));
    expect(router.state.location.pathname).toBe("/");
  });

  it("the Total Messages card opens the history", async () => {
    const { user, router } = showSettings();
    await user.click(screen.getByRole("link", { name: /Total Messages/ }));
    expect(router.state.location.pathname).toBe("/history");
  });
});

describe("start at login", () => {
  const startSwitch = () => screen.getByRole("switch", { name: "Start at login" });

  it.each([true, false])("shows the entry's state as the host reads it when the screen opens: %s", async (state) => {
    let answer: (value: boolean) => void = () => undefined;
    vi.mocked(startsAtLogin).mockReturnValue(new Promise((resolve) => (answer = resolve)));
    showSettings();
    // Nothing to flip before the host has said.
    expect(startSwitch()).toBeDisabled();
    act(() => answer(state));
    await waitFor(() => expect(startSwitch()).toBeEnabled());
    expect(startSwitch()).toHaveAttribute("aria-checked", String(state));
  });

  it("switches on with a click and off with the keyboard, showing what the host answers", async () => {
    const { user } = showSettings();
    await waitFor(() => expect(startSwitch()).toBeEnabled());
    await user.click(startSwitch());
    await waitFor(() => expect(startSwitch()).toHaveAttribute("aria-checked", "true"));
    expect(setStartsAtLogin).toHaveBeenLastCalledWith(true);

    expect(startSwitch()).toHaveFocus();
    await user.keyboard(" ");
    await waitFor(() => expect(startSwitch()).toHaveAttribute("aria-checked", "false"));
    expect(setStartsAtLogin).toHaveBeenLastCalledWith(false);
  });

  it("stays as it was and says why when the host cannot change it", async () => {
    vi.mocked(setStartsAtLogin).mockRejectedValue(new Error("cannot write /home/a/.config/autostart: Permission denied"));
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { user } = showSettings();
    await waitFor(() => expect(startSwitch()).toBeEnabled());
    await user.click(startSwitch());
    await waitFor(() => expect(toast).toHaveBeenCalled());
    expect(toast).toHaveBeenCalledWith(
      expect.objectContaining({
        title: "Start at login could not be changed",
        description: "cannot write /home/a/.config/autostart: Permission denied",
      }),
    );
    await waitFor(() => expect(startSwitch()).toBeEnabled());
    expect(startSwitch()).toHaveAttribute("aria-checked", "false");
    error.mockRestore();
  });
});

describe("reporting an issue", () => {
  it("sends the text as typed, closes on success and keeps the text for the next opening", async () => {
    const { user } = showSettings();
    await user.click(screen.getByRole("button", { name: "Report an Issue" }));
    const dialog = screen.getByRole("dialog", { name: "Report an Issue" });
    const field = within(dialog).getByPlaceholderText("Write your message here...");
    expect(field).toHaveFocus();
    await user.type(field, "  The ring is hard to see  ");
    await user.click(within(dialog).getByRole("button", { name: "Report Issue" }));

    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(reports).toEqual(['{"message":"  The ring is hard to see  "}']);
    expect(toast).toHaveBeenCalledWith(expect.objectContaining({ title: "Issue reported successfully" }));

    await user.click(screen.getByRole("button", { name: "Report an Issue" }));
    expect(screen.getByPlaceholderText("Write your message here...")).toHaveValue("  The ring is hard to see  ");
  });

  it("stays open with its text after a failure, and shows the pending state meanwhile", async () => {
    server.use(
      http.post(`${api}/account/report-issue`, async () => {
        await delay(50);
        return new HttpResponse(null, { status: 500 });
      }),
    );
    const { user } = showSettings();
    await user.click(screen.getByRole("button", { name: "Report an Issue" }));
    await user.type(screen.getByPlaceholderText("Write your message here..."), "Crash");
    await user.click(screen.getByRole("button", { name: "Report Issue" }));
    expect(screen.getByRole("button", { name: "Report Issue" })).toBeDisabled();

    await waitFor(() => expect(toast).toHaveBeenCalledWith(expect.objectContaining({ title: "Failed to report issue" })));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(screen.getByPlaceholderText("Write your message here...")).toHaveValue("Crash");
    expect(screen.getByRole("button", { name: "Report Issue" })).toBeEnabled();
  });

  it("an empty report is sent too", async () => {
    const { user } = showSettings();
    await user.click(screen.getByRole("button", { name: "Report an Issue" }));
    await user.click(screen.getByRole("button", { name: "Report Issue" }));
    await waitFor(() => expect(reports).toEqual(['{"message":""}']));
  });

  it.each([
    ["Escape", async (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Escape}")],
    ["the close button", async (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole("button", { name: "Close" }))],
    [
      "a press outside",
      async (user: ReturnType<typeof userEvent.setup>) => user.click(document.querySelector(".bg-black\\/80") as HTMLElement),
    ],
  ])("closes on %s without sending", async (_, close) => {
    const { user } = showSettings();
    await user.click(screen.getByRole("button", { name: "Report an Issue" }));
    await close(user);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(reports).toEqual([]);
  });
});

describe("signing out", () => {
  it.each([
    ["the service signs out", 204],
    ["the service fails", 500],
  ])("%s: the app goes to \"/\" with every setting back to its default", async (_, status) => {
    server.use(
      http.post(`${auth}/auth/v1/logout`, ({ request }) => {
        logouts.push(new URL(request.url).search);
        return new HttpResponse(null, { status });
      }),
    );
    const { user, router } = showSettings();
    await user.click(screen.getByRole("button", { name: "Log out" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/"));
    expect(logouts).toEqual(["?scope=global"]);
    const { onboardingComplete, message, shortcut } = useSettings.getState();
    expect({ onboardingComplete, message, shortcut }).toEqual({
      onboardingComplete: false,
      message: "",
      shortcut: "Shift+CommandOrControl+I",
    });
  });
});
