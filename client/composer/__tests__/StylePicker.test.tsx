import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";

// Each case starts with the menu's code not yet loaded, as on the composer's first showing.
async function freshPicker() {
  vi.resetModules();
  return (await import("../StylePicker")).StylePicker;
}

describe("the style picker before its menu's code is there", () => {
  afterEach(cleanup);

  it("opens the menu once it arrives when the button was pressed meanwhile", async () => {
    const StylePicker = await freshPicker();
    render(<StylePicker value="professional" onChange={() => {}} />);
    const placeholder = screen.getByRole("button", { name: "Writing style" });
    // Still the stand-in: the menu's own trigger says it has a popup.
    expect(placeholder).not.toHaveAttribute("aria-haspopup");
    await userEvent.click(placeholder);
    // The eight styles and "New style…".
    expect(await screen.findAllByRole("menuitem")).toHaveLength(9);
  });

  it("stays closed when nobody pressed it", async () => {
    const StylePicker = await freshPicker();
    render(<StylePicker value="professional" onChange={() => {}} />);
    await waitFor(() =>
      expect(screen.getByRole("button", { name: "Writing style" })).toHaveAttribute("aria-haspopup", "menu"),
    );
    expect(screen.getByRole("button", { name: "Writing style" })).toHaveAttribute("aria-expanded", "false");
    expect(screen.queryAllByRole("menuitem")).toHaveLength(0);
  });
});
