import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppHeader } from "../AppHeader";

function renderWithSession(avatarUrl?: string) {
  window.localStorage.setItem(
    "CustomApp",
    JSON.stringify({ access_token: "a", refresh_token: "r", user: { email: "ada@quorvel.test", user_metadata: { avatar_url: avatarUrl } } }),
  );
  render(
    <MemoryRouter>
      <AppHeader />
    </MemoryRouter>,
  );
}

describe("the header's avatar", () => {
  beforeEach(() => window.localStorage.clear());
  afterEach(cleanup);

  it("shows the person icon without a picture, and links to the settings", () => {
    renderWithSession(undefined);
    expect(screen.getByTestId("avatar-fallback")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Settings" })).toHaveAttribute("href", "/settings");
    expect(screen.getByAltText("Quorvel")).toHaveAttribute("src", "/logo.png");
  });

  it.each([
    ["loaded", "load", false],
    ["failed", "error", true],
  ] as const)("keeps the person icon until the picture has loaded (%s)", (_name, outcome, iconAfter) => {
    renderWithSession("https://example.com/ada.png");
    expect(screen.getByTestId("avatar-fallback")).toBeInTheDocument();
    const picture = document.querySelector("img[src='https://example.com/ada.png']");
    expect(picture).not.toBeNull();
    fireEvent(picture as Element, new Event(outcome));
    expect(screen.queryByTestId("avatar-fallback") !== null).toBe(iconAfter);
  });
});
