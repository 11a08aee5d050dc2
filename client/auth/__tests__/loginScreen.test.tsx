import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { delay, http, HttpResponse } from "msw";
import { setupServer } from "msw/node";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { buildSettings } from "../../api/buildSettings";
import { createQueryClient } from "../../api/queryClient";
import { openUrl, showMessage } from "../../host/window";
import { toast } from "../../ui/toastStore";
import { LoginScreen } from "../LoginScreen";
import { reloadPage } from "../reloadPage";

// The host's listener and the auth client answer when the test says so.
const host = vi.hoisted(() => ({
  starts: [] as ((port: number) => void)[],
  failStart: false,
  handlers: new Set<(url: string) => void>(),
}));
type Failure = { message: string } | null;
const auth = vi.hoisted(() => ({
  exchangeCodeForSession: vi.fn<(code: string) => Promise<{ data: object; error: Failure }>>(async () => ({ data: {}, error: null })),
  setSession: vi.fn<(tokens: { access_token: string; refresh_token: string }) => Promise<{ data: object; error: Failure }>>(
    async () => ({ data: {}, error: null }),
  ),
  signInWithOAuth: vi.fn<(options: unknown) => Promise<{ data: { url: string | null }; error: Failure }>>(async () => ({
    data: { url: "http://127.0.0.1:8787/auth/v1/authorize?provider=google" },
    error: null,
  })),
}));


vi.mock("../../host/loopback", () => ({
  startLoopbackListener: () =>
    new Promise<number>((resolve, reject) => (host.failStart ? reject(new Error("no port")) : host.starts.push(resolve))),
  subscribeLoopbackUrl: (handler: (url: string) => void) => {
    host.handlers.add(handler);
    return () => host.handlers.delete(handler);
  },
}));
vi.mock("../../api/authClient", () => ({ authClient: () => ({ auth }) }));
vi.mock("../../host/window", () => ({ openUrl: vi.fn(async () => undefined), showMessage: vi.fn(async () => undefined) }));
vi.mock("../../ui/toastStore", () => ({ toast: vi.fn() }));
vi.mock("../reloadPage", () => ({ reloadPage: vi.fn() }));

const api = buildSettings.apiBaseUrl;
const server = setupServer();
const otpBodies: unknown[] = [];
let logLines: unknown[][] = [];

beforeAll(() => server.listen({ onUnhandledRequest: "error" }));
beforeEach(() => {
  host.starts = [];
  host.failStart = false;
  host.handlers.clear();
  otpBodies.length = 0;
  logLines = [];
  vi.spyOn(console, "log").mockImplementation((...parts: unknown[]) => void logLines.push(parts));
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  server.use(
    http.post(`${api}/auth/otp`, async ({ request }) => {
      otpBodies.push(await request.json());
      return HttpResponse.json({});
    }),
  );
});
afterEach(() => {
  cleanup();
  server.resetHandlers();
  vi.restoreAllMocks();
  vi.clearAllMocks();
});
afterAll(() => server.close());

function showLogin() {
  const user = userEvent.setup();
  const view = render(
    <QueryClientProvider client={createQueryClient()}>
      <LoginScreen />
    </QueryClientProvider>,
  );
  return { user, ...view };
}

const answerStart = (port: number) =>
  act(async () => {
    const start = host.starts.shift();
    if (!start) throw new Error("no listener start is waiting");
    start(port);
  });
const redirect = (url: string) => act(async () => host.handlers.forEach((handler) => handler(url)));
const googleButton = () => screen.getByRole("button", { name: /Google/ });
const sendButton = () => screen.getByRole("button", { name: /Send magic link/ });
const refreshLines = () => logLines.filter(([first]) => first === "Refresh").map(([, port]) => port);

describe("the sign-in listener", () => {
  it("starts one listener, and a new one before each redirect is handled", async () => {
    showLogin();
    expect(host.starts).toHaveLength(1);
    await answerStart(4001);

    await redirect("http://localhost:4001?code=C1");
    expect(auth.exchangeCodeForSession).toHaveBeenCalledWith("C1");
    await waitFor(() => expect(reloadPage).toHaveBeenCalledTimes(1));
    expect(host.starts).toHaveLength(1);
    await answerStart(4002);

    await redirect("http://localhost:4002#access_token=A&refresh_token=R");
    expect(auth.setSession).toHaveBeenCalledWith({ access_token: "A", refresh_token: "R" });
    await answerStart(4003);

    // Each redirect handled once.
    expect(auth.exchangeCodeForSession).toHaveBeenCalledTimes(1);
    expect(auth.setSession).toHaveBeenCalledTimes(1);
    expect(refreshLines()).toEqual([null, 4001, null, 4002, null, 4003]);
  });

  it.each([
    ["the access token alone", "http://localhost:4001#access_token=A"],
    ["an empty payload", ""],
  ])("%s: only a new listener", async (_, url) => {
    showLogin();
    await answerStart(4001);
    await redirect(url);
    expect(host.starts).toHaveLength(1);
    expect(auth.exchangeCodeForSession).not.toHaveBeenCalled();
    expect(auth.setSession).not.toHaveBeenCalled();
    expect(reloadPage).not.toHaveBeenCalled();
  });

  it("a refused code is told in a message box and the page stays", async () => {
    auth.exchangeCodeForSession.mockResolvedValueOnce({ data: {}, error: { message: "invalid flow state, no valid flow state found" } });
    showLogin();
    await answerStart(4001);
    await redirect("http://localhost:4001?code=used");
    await waitFor(() => expect(showMessage).toHaveBeenCalledWith("invalid flow state, no valid flow state found"));
    expect(reloadPage).not.toHaveBeenCalled();
  });

  it("a screen that went away hears no more redirects", async () => {
    const { unmount } = showLogin();
    await answerStart(4001);
    unmount();
    expect(host.handlers.size).toBe(0);
  });

  it("a listener that cannot start leaves both ways without effect", async () => {
    host.failStart = true;
    const { user } = showLogin();
    await user.click(googleButton());
    await user.type(screen.getByPlaceholderText("Email"), "ada@quorvel.test{Enter}");
    expect(auth.signInWithOAuth).not.toHaveBeenCalled();
    expect(otpBodies).toEqual([]);
    expect(refreshLines()).toEqual([null]);
  });
});

describe("Google", () => {
  it("does nothing before the port is known", async () => {
    const { user } = showLogin();
    await user.click(googleButton());
    expect(auth.signInWithOAuth).not.toHaveBeenCalled();
    expect(googleButton()).not.toHaveAttribute("aria-busy");
  });

  it("opens the provider's page for the loopback address and spins until the redirect", async () => {
    const { user } = showLogin();
    await answerStart(4001);
    await user.click(googleButton());
    expect(auth.signInWithOAuth).toHaveBeenCalledWith({
      provider: "google",
      options: { scopes: "profile email", redirectTo: "http://localhost:4001", skipBrowserRedirect: true },
    });
    expect(openUrl).toHaveBeenCalledWith("http://127.0.0.1:8787/auth/v1/authorize?provider=google");
    expect(googleButton()).toHaveAttribute("aria-busy", "true");

    await redirect("http://localhost:4001?code=C");
    expect(googleButton()).not.toHaveAttribute("aria-busy");
  });

  it.each([
    ["the address cannot be made", () => auth.signInWithOAuth.mockResolvedValueOnce({ data: { url: null }, error: { message: "No provider" } }), "No provider"],
    ["the browser cannot be opened", () => vi.mocked(openUrl).mockRejectedValueOnce(new Error("xdg-open could not open the URL")), "xdg-open could not open the URL"],
  ])("%s: the message box says why and the button is free again", async (_, fail, message) => {
    fail();
    const { user } = showLogin();
    await answerStart(4001);
    await user.click(googleButton());
    await waitFor(() => expect(showMessage).toHaveBeenCalledWith(message));
    expect(googleButton()).not.toHaveAttribute("aria-busy");
  });

  it("coming back to the window without signing in frees the button", async () => {
    const { user } = showLogin();
    await answerStart(4001);
    await user.click(googleButton());
    // A focus without having left first (the browser never came up in front) changes nothing.
    fireEvent.focus(window);
    expect(googleButton()).toHaveAttribute("aria-busy", "true");
    fireEvent.blur(window);
    fireEvent.focus(window);
    expect(googleButton()).not.toHaveAttribute("aria-busy");
  });
});

describe("the magic link", () => {
  it("is sent only for a valid address, by the button or Return, with the loopback address", async () => {
    const { user } = showLogin();
    await answerStart(4001);
    const field = screen.getByPlaceholderText("Email");
    await user.type(field, "ada@quorvel.t{Enter}");
    expect(sendButton()).toBeDisabled();
    expect(screen.queryByText("Invalid email")).toBeNull();
    expect(otpBodies).toEqual([]);

    await user.type(field, "est{Enter}");
    await waitFor(() => expect(otpBodies).toEqual([{ email: "ada@quorvel.test", redirect_to: "http://localhost:4001" }]));
    await waitFor(() =>
      expect(toast).toHaveBeenCalledWith({
        title: "Check your email for the login link!",
        description: "We've sent you a magic link to login with.",
        variant: "success",
      }),
    );
    expect(field).toHaveValue("ada@quorvel.test");

    // After a first submit the field says when it is wrong, and stops saying so when it is right.
    await user.type(field, "{Backspace}{Backspace}{Backspace}");
    expect(screen.getByText("Invalid email")).toBeInTheDocument();
    await user.type(field, "est");
    expect(screen.queryByText("Invalid email")).toBeNull();
    await user.click(sendButton());
    await waitFor(() => expect(otpBodies).toHaveLength(2));
  });

  it("shows the failure in red until the next request, and is busy meanwhile", async () => {
    server.use(
      http.post(`${api}/auth/otp`, async () => {
        await delay(30);
        return new HttpResponse(null, { status: 400 });
      }),
    );
    const { user } = showLogin();
    await answerStart(4001);
    await user.type(screen.getByPlaceholderText("Email"), "ada@quorvel.test");
    await user.click(sendButton());
    expect(sendButton()).toBeDisabled();
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed to authenticate using OTP");
    expect(toast).not.toHaveBeenCalled();

    server.use(http.post(`${api}/auth/otp`, async () => {
      await delay(30);
      return HttpResponse.json({});
    }));
    await user.click(sendButton());
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

it.each([
  ["Terms of Service", "/terms"],
  ["Privacy Policy", "/privacy"],
])("%s opens the product site's page", async (label, path) => {
  const { user } = showLogin();
  await user.click(screen.getByRole("link", { name: label }));
  expect(openUrl).toHaveBeenCalledWith(`${buildSettings.siteUrl}${path}`);
});
