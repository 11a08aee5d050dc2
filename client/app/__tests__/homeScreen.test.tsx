import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeStoreFile } from "../../storedSettings/__tests__/fakeStoreFile";

type Session = { access_token: string; user: { id: string } } | null;
type Listener = (event: string, session: Session) => void;

// The auth client and the host store answer only when a test says so, in the order it chooses.
const world = vi.hoisted(() => ({
  fake: undefined as ReturnType<typeof fakeStoreFile> | undefined,
  answerSession: undefined as ((session: Session) => void) | undefined,
  failSession: undefined as (() => void) | undefined,
  listeners: [] as Listener[],
}));

vi.mock("../../host/store", () => ({ storeFile: () => world.fake?.file }));

vi.mock("../../api/authClient", () => ({
  authClient: () => ({
    auth: {
      getSession: () =>
        new Promise((resolve, reject) => {
          world.answerSession = (session) => resolve({ data: { session }, error: null });
          world.failSession = () => reject(new Error("offline"));
        }),
      onAuthStateChange: (listener: Listener) => {
        world.listeners.push(listener);
        return { data: { subscription: { unsubscribe: () => world.listeners.splice(world.listeners.indexOf(listener), 1) } } };
      },
    },
  }),
}));

// The gate's own test: which screen it chooses, not what the composer does.
vi.mock("../../composer/ComposerScreen", () => ({ ComposerScreen: () => <div data-screen="composer" /> }));
const { loginScreenModule } = vi.hoisted(() => ({
  loginScreenModule: () => ({ LoginScreen: () => <div data-screen="login" /> }),
}));
vi.mock("../../auth/LoginScreen", loginScreenModule);
vi.mock("../../onboarding/OnboardingScreen", () => ({ OnboardingScreen: () => <div data-screen="onboarding" /> }));

const session: Session = { access_token: "a", user: { id: "u" } };
const finished = { state: { onboardingComplete: true }, version: 1 };

async function start(path = "/", stored?: unknown) {
  world.fake = fakeStoreFile(stored === undefined ? {} : { "quorvel-settings": stored });
  world.listeners = [];
  // A fresh settings container per start, made over this start's store file.
  vi.resetModules();
  const { AppRoutes } = await import("../AppRoutes");
  const router = createMemoryRouter([{ path: "*", element: <AppRoutes /> }], { initialEntries: ["/settings", path], initialIndex: 1 });
  render(<RouterProvider router={router} />);
  return router;
}

const shown = () => document.querySelector("[data-screen]")?.getAttribute("data-screen") ?? "loader";
const settleStore = () => act(() => world.fake?.settle() ?? Promise.resolve());

describe("the home gate", () => {
  beforeEach(() => {
    window.localStorage.clear();
  });
  afterEach(cleanup);

  it("shows the loader, then the walkthrough on a first start", async () => {
    await start();
    expect(screen.getByRole("status", { name: "Loading" })).toBeInTheDocument();
    await settleStore();
    expect(shown()).toBe("loader");
    await act(async () => world.answerSession?.(null));
    expect(shown()).toBe("onboarding");
  });

  it("decides again when the stored settings arrive after the session", async () => {
    await start("/", finished);
    await act(async () => world.answerSession?.(session));
    expect(shown()).toBe("onboarding");
    await settleStore();
    expect(shown()).toBe("composer");
  });

  it("shows sign-in without a session, and follows sign-in and sign-out as they are reported", async () => {
    await start("/", finished);
    await settleStore();
    await act(async () => world.answerSession?.(null));
    expect(shown()).toBe("login");
    act(() => world.listeners.forEach((listener) => listener("SIGNED_IN", session)));
    expect(shown()).toBe("composer");
    act(() => world.listeners.forEach((listener) => listener("SIGNED_OUT", null)));
    expect(shown()).toBe("login");
  });

  it("keeps the loader while the chosen screen's code loads, then shows that screen", async () => {
    let arrive = () => {};
    const code = new Promise<void>((resolve) => (arrive = resolve));
    vi.doMock("../../auth/LoginScreen", async () => {
      await code;
      return loginScreenModule();
    });
    await start("/", finished);
    await settleStore();
    await act(async () => world.answerSession?.(null));
    expect(shown()).toBe("loader");
    expect(screen.getByRole("status", { name: "Loading" })).toBeInTheDocument();

    await act(async () => arrive());
    await waitFor(() => expect(shown()).toBe("login"));
    vi.doMock("../../auth/LoginScreen", loginScreenModule);
  });

  it("leaves the loader on the first session report when the session request fails", async () => {
    await start("/", finished);
    await settleStore();
    await act(async () => world.failSession?.());
    expect(shown()).toBe("loader");
    act(() => world.listeners.forEach((listener) => listener("INITIAL_SESSION", session)));
    expect(shown()).toBe("composer");
  });

  it("sends an unknown path to / in place of its history entry", async () => {
    const router = await start("/no/such/screen");
    expect(router.state.location.pathname).toBe("/");
    expect(router.state.historyAction).toBe("REPLACE");
    await act(() => router.navigate(-1));
    expect(router.state.location.pathname).toBe("/settings");
  });
});
