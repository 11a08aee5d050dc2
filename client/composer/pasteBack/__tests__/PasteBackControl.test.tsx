import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { captureSource, pasteBack } from "../../../host/pasteBack";
import { PasteBackControl } from "../PasteBackControl";
import { initialPasteBackState, usePasteBack } from "../pasteBackStore";

vi.mock("../../../host/pasteBack", () => ({
  pasteBack: vi.fn(),
  captureSource: vi.fn(async () => ({ capture: 3, pasteBack: true, application: "Notes" })),
}));
vi.mock("../../../host/window", () => ({ setFocus: vi.fn(async () => undefined), show: vi.fn(async () => undefined) }));

const offered = {
  captured: { capture: 3, text: "quick", saved: "mine", canPasteBack: true, application: "Notes" },
  rewriteOf: 3,
};
const button = () => screen.queryByRole("button", { name: "Paste back" });
const ctrlEnter = (init: KeyboardEventInit = {}) =>
  act(() => {
    fireEvent.keyDown(window, { key: "Enter", ctrlKey: true, ...init });
  });

beforeEach(() => {
  usePasteBack.setState({ ...initialPasteBackState, ...offered });
});
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

describe("PasteBackControl", () => {
  it("offers the button with the application's name, and Ctrl+Enter presses it once per press", async () => {
    let finish = () => {};
    vi.mocked(pasteBack).mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)));
    render(<PasteBackControl text="Quick." message="quick" />);
    expect(button()).toHaveAttribute("title", "Replace the selection in Notes");

    ctrlEnter({ repeat: true });
    expect(pasteBack).not.toHaveBeenCalled();
    ctrlEnter({ shiftKey: true });
    expect(pasteBack).not.toHaveBeenCalled();
    ctrlEnter();
    ctrlEnter();
    expect(pasteBack).toHaveBeenCalledTimes(1);
    expect(pasteBack).toHaveBeenCalledWith({ capture: 3, text: "Quick.", restore: "mine" });
    expect(button()).toBeDisabled();

    await act(async () => finish());
    expect(button()).toBeNull();
  });

  it("shows the reason in place of the button when the source has gone", async () => {
    vi.mocked(pasteBack).mockRejectedValue(new Error("Notes has closed"));
    vi.mocked(captureSource).mockResolvedValue({ capture: 3, pasteBack: false, application: "Notes" });
    render(<PasteBackControl text="Quick." message="quick" />);
    await act(async () => button()?.click());
    expect(screen.getByRole("status")).toHaveTextContent("Could not paste back: Notes has closed");
    expect(button()).toBeNull();
  });

  it("is not there when not offered, and Ctrl+Enter does nothing then", () => {
    render(<PasteBackControl text="Quick." message="quick, typed over" />);
    expect(screen.queryByTestId("paste-back")).toBeNull();
    ctrlEnter();
    expect(pasteBack).not.toHaveBeenCalled();
  });
});
