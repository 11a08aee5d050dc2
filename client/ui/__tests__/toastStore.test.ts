import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TOAST_REMOVE_DELAY, toastReducer, type ToastRecord } from "../toastStore";

// The store and its id counter live for one page load: each test gets a fresh module.
async function freshStore() {
  vi.resetModules();
  const store = await import("../toastStore");
  const { result } = renderHook(() => store.useToast());
  return { ...store, current: () => result.current.toasts, hook: () => result.current };
}

// Store changes re-render the hook's holder, so they run inside act; this hands back the value.
function inAct<T>(fn: () => T): T {
  let value: T | undefined;
  act(() => {
    value = fn();
  });
  return value as T;
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("toast", () => {
  it("numbers toasts 1, 2, 3 within a page load", async () => {
    const { toast } = await freshStore();
    const ids = inAct(() => [toast({}).id, toast({}).id, toast({}).id]);
    expect(ids).toEqual(["1", "2", "3"]);
  });

  it("replaces the toast on view at once, leaving only the new one open", async () => {
    const { toast, current } = await freshStore();
    act(() => {
      toast({ title: "first" });
      toast({ title: "second", variant: "success" });
    });
    expect(current()).toHaveLength(1);
    expect(current()[0]).toMatchObject({ id: "2", title: "second", variant: "success", open: true });
  });

  it("keeps a dismissed toast, closed, until the removal delay has passed", async () => {
    const { toast, current } = await freshStore();
    const shown = inAct(() => toast({ title: "saved" }));
    act(() => shown.dismiss());
    expect(current()).toEqual([expect.objectContaining({ id: shown.id, open: false })]);

    act(() => vi.advanceTimersByTime(TOAST_REMOVE_DELAY - 1));
    expect(current()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(current()).toEqual([]);
  });

  it("schedules the removal once however often the toast is dismissed", async () => {
    const { toast, current, hook } = await freshStore();
    const shown = inAct(() => toast({}));
    act(() => shown.dismiss());
    act(() => vi.advanceTimersByTime(TOAST_REMOVE_DELAY / 2));
    // A second dismissal must neither add a timer nor restart the first one.
    act(() => hook().dismiss(shown.id));
    expect(vi.getTimerCount()).toBe(1);
    act(() => vi.advanceTimersByTime(TOAST_REMOVE_DELAY / 2));
    expect(current()).toEqual([]);
  });

  it("leaves a newer toast alone when an older one's removal comes due", async () => {
    const { toast, current } = await freshStore();
    act(() => {
      toast({ title: "old" }).dismiss();
    });
    act(() => toast({ title: "new" }));
    act(() => vi.advanceTimersByTime(TOAST_REMOVE_DELAY));
    expect(current()).toEqual([expect.objectContaining({ title: "new", open: true })]);
  });

  it("dismisses the toast when the notification area reports it closed", async () => {
    const { toast, current } = await freshStore();
    act(() => toast({ title: "bye" }));
    act(() => current()[0]?.onOpenChange?.(false));
    expect(current()[0]?.open).toBe(false);
    expect(vi.getTimerCount()).toBe(1);
  });

  it("updates only the fields given, of its own toast", async () => {
    const { toast, current } = await freshStore();
    const shown = inAct(() => toast({ title: "Sending", description: "Please wait" }));
    act(() => shown.update({ title: "Sent", variant: "success" }));
    expect(current()[0]).toMatchObject({
      id: shown.id,
      title: "Sent",
      description: "Please wait",
      variant: "success",
      open: true,
    });
  });

  it("refreshes every holder of the list on each change", async () => {
    const store = await freshStore();
    const other = renderHook(() => store.useToast());
    act(() => store.toast({ title: "hi" }));
    expect(other.result.current.toasts).toBe(store.current());
    expect(store.current()).toHaveLength(1);
  });
});

describe("toastReducer", () => {
  const a: ToastRecord = { id: "1", title: "a", open: true };
  const b: ToastRecord = { id: "2", title: "b", open: true };
  const c: ToastRecord = { id: "3", title: "c", open: true };

  it.each([
    ["dismiss one", { type: "DISMISS_TOAST", toastId: "2" }, [a, { ...b, open: false }]],
    ["dismiss all", { type: "DISMISS_TOAST" }, [{ ...a, open: false }, { ...b, open: false }]],
    ["remove one", { type: "REMOVE_TOAST", toastId: "1" }, [b]],
    ["remove all", { type: "REMOVE_TOAST" }, []],
    ["remove unknown", { type: "REMOVE_TOAST", toastId: "9" }, [a, b]],
    ["update one", { type: "UPDATE_TOAST", toast: { id: "2", title: "c" } }, [a, { ...b, title: "c" }]],
    ["add cuts to the limit", { type: "ADD_TOAST", toast: c }, [c]],
  ] as const)("%s", (_name, action, expected) => {
    expect(toastReducer([a, b], action)).toEqual(expected);
  });
});
