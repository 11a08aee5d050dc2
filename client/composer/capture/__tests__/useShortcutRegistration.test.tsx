import { StrictMode } from "react";
import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useShortcutRegistration, type ShortcutHost } from "../useShortcutRegistration";

type Operation = "query" | "register" | "unregister";

// Logs every host call and the hook's console lines in one list. Queries answer from
// `registered`, at once or, when held, on `answerQueries()`.
function fakeShortcuts({ registered = [] as string[], holdQueries = false, refuse = undefined as Operation | undefined } = {}) {
  const log: string[] = [];
  const handlers = new Map<string, (accelerator: string) => void>();
  const held: (() => void)[] = [];
  const outcome = (operation: Operation) =>
    refuse === operation ? Promise.reject(new Error(`${operation} refused`)) : Promise.resolve();

  vi.spyOn(console, "log").mockImplementation((...parts: unknown[]) => log.push(parts.join(" ")));

  const host: ShortcutHost = {
    isShortcutRegistered(accelerator) {
      log.push(`query ${accelerator}`);
      const answer = () => outcome("query").then(() => registered.includes(accelerator));
      if (!holdQueries) return answer();
      return new Promise((resolve) => held.push(() => resolve(answer())));
    },
    registerShortcut(accelerator, handler) {
      log.push(`register ${accelerator}`);
      handlers.set(accelerator, handler);
      return outcome("register");
    },
    unregisterShortcut(accelerator) {
      log.push(`unregister ${accelerator}`);
      return outcome("unregister");
    },
  };
  return { host, log, handlers, answerQueries: () => held.splice(0).forEach((answer) => answer()) };
}

// Lets every pending host answer reach the hook.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let consoleError: ReturnType<typeof vi.spyOn>;
const unhandled: unknown[] = [];
const onUnhandled = (reason: unknown) => unhandled.push(reason);

beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  unhandled.length = 0;
  process.on("unhandledRejection", onUnhandled);
});

afterEach(() => {
  process.off("unhandledRejection", onUnhandled);
  vi.restoreAllMocks();
});

describe("useShortcutRegistration", () => {
  it("registers the shortcut on mount and unregisters it on unmount", async () => {
    const fake = fakeShortcuts();
    const { unmount } = renderHook(() => useShortcutRegistration("Alt+K", () => {}, fake.host));
    await settle();

    expect(fake.log).toEqual(["registering shortcut Alt+K", "query Alt+K", "register Alt+K"]);

    unmount();
    expect(fake.log.slice(3)).toEqual(["unregister Alt+K"]);
  });

  it("gives the shortcut up when the page goes away, so a reloaded page can register it again", async () => {
    const fake = fakeShortcuts();
    const { unmount } = renderHook(() => useShortcutRegistration("Alt+K", () => {}, fake.host));
    await settle();

    window.dispatchEvent(new Event("pagehide"));
    expect(fake.log.slice(3)).toEqual(["unregister Alt+K"]);
    unmount();
    // Once unmounted, a page going away no longer concerns the hook.
    window.dispatchEvent(new Event("pagehide"));
    expect(fake.log.slice(3)).toEqual(["unregister Alt+K", "unregister Alt+K"]);
  });

  it("adds no handler to a shortcut that is already registered", async () => {
    const fake = fakeShortcuts({ registered: ["Alt+K"] });
    renderHook(() => useShortcutRegistration("Alt+K", () => {}, fake.host));
    await settle();

    expect(fake.log).toEqual(["registering shortcut Alt+K", "query Alt+K", "shortcut already registered"]);
  });

  it("moves to a changed shortcut: unregister the old, query and register the new", async () => {
    const fake = fakeShortcuts();
    const { rerender } = renderHook(({ shortcut }) => useShortcutRegistration(shortcut, () => {}, fake.host), {
      initialProps: { shortcut: "Alt+K" },
    });
    await settle();
    rerender({ shortcut: "Alt+J" });
    await settle();

    expect(fake.log.slice(3)).toEqual(["unregister Alt+K", "registering shortcut Alt+J", "query Alt+J", "register Alt+J"]);
  });

  // The query is still out when the component leaves, changes shortcut, or is mounted twice.
  it.each([
    {
      name: "an unmount",
      strict: false,
      leave: (view: { unmount(): void }) => view.unmount(),
      log: ["registering shortcut Alt+K", "query Alt+K", "unregister Alt+K"],
    },
    {
      name: "a changed shortcut",
      strict: false,
      leave: (view: { rerender(props: { shortcut: string }): void }) => view.rerender({ shortcut: "Alt+J" }),
      log: ["registering shortcut Alt+K", "query Alt+K", "unregister Alt+K", "registering shortcut Alt+J", "query Alt+J", "register Alt+J"],
    },
    {
      name: "StrictMode's mount, unmount and mount",
      strict: true,
      leave: () => {},
      log: ["registering shortcut Alt+K", "query Alt+K", "unregister Alt+K", "registering shortcut Alt+K", "query Alt+K", "register Alt+K"],
    },
  ])("registers nothing late after $name", async ({ strict, leave, log }) => {
    const fake = fakeShortcuts({ holdQueries: true });
    const view = renderHook(({ shortcut }) => useShortcutRegistration(shortcut, () => {}, fake.host), {
      initialProps: { shortcut: "Alt+K" },
      wrapper: strict ? StrictMode : undefined,
    });
    leave(view);

    fake.answerQueries();
    await settle();

    expect(fake.log).toEqual(log);
  });

  it.each<{ refuse: Operation; log: string[] }>([
    { refuse: "query", log: ["registering shortcut Alt+K", "query Alt+K", "unregister Alt+K"] },
    { refuse: "register", log: ["registering shortcut Alt+K", "query Alt+K", "register Alt+K", "unregister Alt+K"] },
    { refuse: "unregister", log: ["registering shortcut Alt+K", "query Alt+K", "register Alt+K", "unregister Alt+K"] },
  ])("keeps a refused $refuse to a console line", async ({ refuse, log }) => {
    const fake = fakeShortcuts({ refuse });
    const { unmount } = renderHook(() => useShortcutRegistration("Alt+K", () => {}, fake.host));
    await settle();
    unmount();
    await settle();

    expect(fake.log).toEqual(log);
    expect(consoleError).toHaveBeenCalledTimes(1);
    expect(unhandled).toEqual([]);
  });

  it("calls the latest onPress on every press, and returns at once", async () => {
    const fake = fakeShortcuts();
    const first = vi.fn();
    const latest = vi.fn(() => new Promise<void>(() => {}));
    const { rerender } = renderHook(({ onPress }) => useShortcutRegistration("Alt+K", onPress, fake.host), {
      initialProps: { onPress: first },
    });
    await settle();
    rerender({ onPress: latest });

    const handler = fake.handlers.get("Alt+K");
    expect(handler?.("Alt+K")).toBeUndefined();
    handler?.("Alt+K");

    expect(first).not.toHaveBeenCalled();
    expect(latest).toHaveBeenCalledTimes(2);
  });
});
