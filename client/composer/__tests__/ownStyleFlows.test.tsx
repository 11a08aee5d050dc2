import { cleanup, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { signedIn, storeSession } from "../../api/__tests__/session";
import { defaultSettings } from "../../storedSettings/record";
import { useSettings } from "../../storedSettings/settingsStore";
import type { OwnStyle } from "../../storedSettings/types";
import { answerFor, composerServer, picker, showComposer } from "./composerHarness";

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

const { server, bodies } = composerServer(() => answerFor("Shipped."));
const calm: OwnStyle = { id: "c1", name: "Calm", emoji: "", basedOn: "neutral", instructions: "No exclamation marks." };

beforeAll(() => server.listen({ onUnhandledRequest: "error" }));
beforeEach(() => {
  storeSession(signedIn);
  useSettings.setState({ ...defaultSettings, onboardingComplete: true, message: "we shipped it", style: "business" });
  bodies.length = 0;
});
afterEach(() => {
  cleanup();
  window.localStorage.clear();
  vi.clearAllMocks();
});
afterAll(() => server.close());

const dialog = () => screen.findByRole("dialog");
const field = (name: string) => within(screen.getByRole("dialog")).getByLabelText(name);
const menuItems = async () => (await screen.findAllByRole("menuitem")).map((item) => item.textContent);

describe("own styles in the style list", () => {
  it("are listed after the eight and a separator, in the order made, with \"Edit style…\" once one is chosen", async () => {
    useSettings.setState({ ownStyles: [{ ...calm, emoji: "🧘" }, { ...calm, id: "n1", name: "Notes", emoji: "" }] });
    const user = showComposer();
    await user.click(await picker());
    const items = await menuItems();
    expect(items.slice(8)).toEqual(["🧘 Calm", "Notes", "New style…"]);
    expect(screen.getByTestId("own-styles-separator")).toBeInTheDocument();

    await user.click(screen.getByRole("menuitem", { name: "Notes" }));
    expect(await picker()).toHaveTextContent("Notes");
    expect(useSettings.getState()).toMatchObject({ ownStyleId: "n1", style: "neutral" });
    await user.click(await picker());
    expect((await menuItems()).slice(8)).toEqual(["🧘 Calm", "Notes", "Edit style…", "New style…"]);
  });

  it("\"New style…\" checks the fields, saves and chooses the style, and its rewrite sends base and instructions", async () => {
    useSettings.setState({ ownStyles: [calm] });
    const user = showComposer();
    await user.click(await picker());
    await user.click(await screen.findByRole("menuitem", { name: "New style…" }));
    expect(await dialog()).toHaveAccessibleName("New style");
    // The focus starts in the name; "Based on" starts at the current style.
    expect(field("Name")).toHaveFocus();
    expect(field("Based on")).toHaveValue("business");
    expect(field("Instructions")).toHaveAccessibleDescription("0/500");

    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(field("Name")).toHaveAccessibleDescription("Enter a name for the style.");
    expect(field("Name")).toHaveAttribute("aria-invalid", "true");
    expect(field("Name")).toHaveFocus();
    expect(field("Instructions")).toHaveAccessibleDescription("Enter the instructions for the style. 0/500");

    await user.type(field("Name"), "calm");
    expect(field("Name")).toHaveAccessibleDescription('You already have a style named "calm".');
    await user.clear(field("Name"));
    await user.type(field("Name"), "Release notes");
    await user.type(field("Emoji"), "📝");
    await user.selectOptions(field("Based on"), "casual");
    await user.click(field("Instructions"));
    await user.paste("x".repeat(501));
    expect(field("Instructions")).toHaveAccessibleDescription("The instructions can be at most 500 characters. 501/500");
    await user.keyboard("{Backspace}");
    expect(field("Instructions")).toHaveAccessibleDescription("500/500");
    expect(field("Name")).not.toHaveAttribute("aria-invalid");

    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const saved = useSettings.getState();
    expect(saved.ownStyles).toEqual([
      calm,
      { id: saved.ownStyleId, name: "Release notes", emoji: "📝", basedOn: "casual", instructions: "x".repeat(500) },
    ]);
    expect(saved.style).toBe("casual");
    // The focus goes back to the list's button, which shows the new style.
    await waitFor(() => expect(screen.getByRole("button", { name: "Writing style" })).toHaveFocus());
    expect(screen.getByRole("button", { name: "Writing style" })).toHaveTextContent("📝 Release notes");

    await user.click(screen.getByRole("button", { name: /Generate/ }));
    await waitFor(() => expect(bodies).toHaveLength(1));
    expect(bodies[0]).toEqual({
      message: "we shipped it",
      style: "casual",
      fact_check: false,
      custom_style: { name: "Release notes", instructions: "x".repeat(500) },
    });
  });

  it("\"Edit style…\" reopens the chosen style with \"Delete\"; Cancel keeps it, Delete falls back to its base", async () => {
    useSettings.setState({ ownStyles: [calm], ownStyleId: "c1", style: "neutral" });
    const user = showComposer();
    const openEdit = async () => {
      await user.click(await picker());
      await user.click(await screen.findByRole("menuitem", { name: "Edit style…" }));
      return dialog();
    };

    expect(await openEdit()).toHaveAccessibleName("Edit style");
    expect(field("Name")).toHaveValue("Calm");
    expect(field("Based on")).toHaveValue("neutral");
    expect(field("Instructions")).toHaveValue("No exclamation marks.");
    await user.clear(field("Name"));
    await user.type(field("Name"), "Calmer");
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(useSettings.getState().ownStyles).toEqual([calm]);

    await openEdit();
    // Its own name is no duplicate.
    await user.selectOptions(field("Based on"), "funny");
    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(useSettings.getState()).toMatchObject({ ownStyles: [{ ...calm, basedOn: "funny" }], style: "funny" });

    await openEdit();
    await user.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(useSettings.getState()).toMatchObject({ ownStyles: [], ownStyleId: undefined, style: "funny" });
    expect(await picker()).toHaveTextContent("😂 Funny");

    await user.click(screen.getByRole("button", { name: /Generate/ }));
    await waitFor(() => expect(bodies).toHaveLength(1));
    expect(bodies[0]).toEqual({ message: "we shipped it", style: "funny", fact_check: false });
  });

  it("Escape closes the dialog without saving", async () => {
    const user = showComposer();
    await user.click(await picker());
    await user.click(await screen.findByRole("menuitem", { name: "New style…" }));
    await dialog();
    await user.type(field("Name"), "Half made");
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(useSettings.getState().ownStyles).toEqual([]);
  });
});
