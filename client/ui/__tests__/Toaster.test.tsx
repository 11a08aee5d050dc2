import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ToastArea } from "../ToastArea";
import { Toaster } from "../Toaster";
import { dispatch, toast, useToast, type ToastInput } from "../toastStore";

function StoreProbe() {
  const { toasts } = useToast();
  return <output data-testid="store">{toasts.map((t) => `${t.title}:${t.open}`).join(",")}</output>;
}

function show(input: ToastInput) {
  act(() => {
    toast(input);
  });
}

function renderToaster() {
  render(
    <>
      <Toaster />
      <StoreProbe />
    </>,
  );
}

const toastItem = (text: string) => screen.getByText(text).closest("li");

beforeAll(() => {
  // jsdom has no pointer capture; Radix's swipe handling calls it.
  Element.prototype.setPointerCapture ??= () => {};
  Element.prototype.releasePointerCapture ??= () => {};
  Element.prototype.hasPointerCapture ??= () => false;
});

afterEach(() => {
  cleanup();
  act(() => dispatch({ type: "REMOVE_TOAST" }));
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe("Toaster", () => {
  it("is a region labelled with its hot key that F8 moves the focus into", () => {
    renderToaster();
    const region = screen.getByRole("region", { name: "Notifications (F8)" });
    show({ title: "Hello" });
    fireEvent.keyDown(document, { key: "F8", code: "F8" });
    expect(region).toContainElement(document.activeElement as HTMLElement);
  });

  it.each([
    ["default", ["bg-background", "text-foreground", "dark:bg-stone-950", "dark:border-stone-800"]],
    ["success", ["bg-green-600", "border-green-600", "text-foreground"]],
    ["destructive", ["bg-destructive", "border-destructive", "text-destructive-foreground"]],
  ] as const)("draws a %s toast's title, description and colours", (variant, classes) => {
    renderToaster();
    show({ title: "Issue reported successfully", description: "Thank you for your feedback", variant });
    const item = toastItem("Issue reported successfully");
    expect(item).toHaveAttribute("data-variant", variant);
    expect(item).toHaveClass(...classes);
    expect(item).toContainElement(screen.getByText("Thank you for your feedback"));
    expect(screen.getByText("Issue reported successfully")).toHaveClass("font-semibold");
    expect(screen.getByText("Thank you for your feedback")).toHaveClass("opacity-90");
  });

  it("treats a toast without a variant as default", () => {
    renderToaster();
    show({ title: "Plain" });
    expect(toastItem("Plain")).toHaveAttribute("data-variant", "default");
  });

  it("replaces the toast on view with a new one at once", () => {
    renderToaster();
    show({ title: "First" });
    show({ title: "Second" });
    expect(screen.queryByText("First")).toBeNull();
    expect(screen.getByText("Second")).toBeVisible();
  });

  it("closes on Escape and keeps the closed toast in the store", async () => {
    const user = userEvent.setup();
    renderToaster();
    show({ title: "Check your email for the login link!", variant: "success" });
    toastItem("Check your email for the login link!")?.focus();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listitem")).toBeNull();
    expect(screen.getByTestId("store")).toHaveTextContent("Check your email for the login link!:false");
  });

  it("closes from its close button", async () => {
    const user = userEvent.setup();
    renderToaster();
    show({ title: "Bye" });
    await user.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.getByTestId("store")).toHaveTextContent("Bye:false");
  });

  it.each([
    [50, false],
    [49, true],
  ])("after a swipe %i px to the right is open: %s", (distance, open) => {
    renderToaster();
    show({ title: "Swiped" });
    const item = toastItem("Swiped") as HTMLElement;
    fireEvent.pointerDown(item, { button: 0, clientX: 100, clientY: 10, pointerId: 1 });
    fireEvent.pointerMove(item, { clientX: 100 + distance / 2, clientY: 10, pointerId: 1 });
    fireEvent.pointerMove(item, { clientX: 100 + distance, clientY: 10, pointerId: 1 });
    fireEvent.pointerUp(item, { clientX: 100 + distance, clientY: 10, pointerId: 1 });
    expect(screen.getByTestId("store")).toHaveTextContent(`Swiped:${open}`);
  });

  it("closes itself after 5 seconds", () => {
    vi.useFakeTimers();
    renderToaster();
    show({ title: "Soon gone" });
    act(() => vi.advanceTimersByTime(4999));
    expect(screen.getByTestId("store")).toHaveTextContent("Soon gone:true");
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByTestId("store")).toHaveTextContent("Soon gone:false");
  });

  it("stays open while the pointer rests on it, then closes within 5 seconds of leaving", () => {
    vi.useFakeTimers();
    renderToaster();
    show({ title: "Hovered" });
    const region = screen.getByRole("region", { name: "Notifications (F8)" });
    act(() => vi.advanceTimersByTime(3000));
    fireEvent.pointerMove(region);
    act(() => vi.advanceTimersByTime(60_000));
    expect(screen.getByTestId("store")).toHaveTextContent("Hovered:true");

    fireEvent.pointerLeave(region);
    act(() => vi.advanceTimersByTime(5000));
    expect(screen.getByTestId("store")).toHaveTextContent("Hovered:false");
  });
});

describe("the toast area", () => {
  it("draws nothing until the first toast, then shows it and keeps the view for the next", async () => {
    render(<ToastArea />);
    expect(screen.queryByRole("region")).toBeNull();

    show({ title: "First" });
    expect(await screen.findByText("First")).toBeInTheDocument();
    const region = screen.getByRole("region", { name: "Notifications (F8)" });

    act(() => dispatch({ type: "REMOVE_TOAST" }));
    show({ title: "Second" });
    expect(screen.getByText("Second")).toBeInTheDocument();
    expect(screen.getByRole("region", { name: "Notifications (F8)" })).toBe(region);
  });
});
