import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ThemeProvider, themeStorageKey, useTheme, type Theme } from "../theme";

let systemDark = false;

function stubSystemAppearance() {
  vi.stubGlobal(
    "matchMedia",
    vi.fn((query: string) => ({
      matches: query === "(prefers-color-scheme: dark)" && systemDark,
      media: query,
      addEventListener: vi.fn(),
      removeEventListener: vi.fn(),
    })),
  );
}

function ThemeProbe() {
  const { theme, setTheme } = useTheme();
  return (
    <>
      <output>{theme}</output>
      {(["light", "dark", "system"] as const).map((t) => (
        <button key={t} onClick={() => setTheme(t)}>
          {t}
        </button>
      ))}
    </>
  );
}

const rootClasses = () => [...document.documentElement.classList].sort();

beforeEach(() => {
  systemDark = false;
  stubSystemAppearance();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  localStorage.clear();
  document.documentElement.className = "";
});

describe("ThemeProvider", () => {
  it.each<[string, Theme | "garbage" | null, boolean, Theme, string]>([
    ["nothing stored, system light", null, false, "system", "light"],
    ["nothing stored, system dark", null, true, "system", "dark"],
    ["light stored, system dark", "light", true, "light", "light"],
    ["dark stored, system light", "dark", false, "dark", "dark"],
    ["system stored, system dark", "system", true, "system", "dark"],
    ["unknown value stored, system dark", "garbage", true, "system", "dark"],
  ])("%s", (_name, stored, dark, theme, rootClass) => {
    if (stored !== null) localStorage.setItem(themeStorageKey, stored);
    systemDark = dark;
    render(
      <ThemeProvider>
        <ThemeProbe />
      </ThemeProvider>,
    );
    expect(screen.getByRole("status")).toHaveTextContent(theme);
    expect(rootClasses()).toEqual([rootClass]);
  });

  it("reads the stored value and the system appearance once, at start", () => {
    const getItem = vi.spyOn(Storage.prototype, "getItem");
    const view = render(
      <ThemeProvider>
        <ThemeProbe />
      </ThemeProvider>,
    );
    localStorage.setItem(themeStorageKey, "dark");
    systemDark = true;
    view.rerender(
      <ThemeProvider>
        <ThemeProbe />
      </ThemeProvider>,
    );
    expect(getItem.mock.calls).toEqual([[themeStorageKey]]);
    expect(rootClasses()).toEqual(["light"]);
  });

  it("setTheme stores the value under its key and swaps the root class", () => {
    document.documentElement.classList.add("dark");
    render(
      <ThemeProvider>
        <ThemeProbe />
      </ThemeProvider>,
    );
    expect(rootClasses()).toEqual(["light"]);

    act(() => screen.getByRole("button", { name: "dark" }).click());
    expect(localStorage.getItem(themeStorageKey)).toBe("dark");
    expect(screen.getByRole("status")).toHaveTextContent("dark");
    expect(rootClasses()).toEqual(["dark"]);

    systemDark = true;
    act(() => screen.getByRole("button", { name: "system" }).click());
    expect(localStorage.getItem(themeStorageKey)).toBe("system");
    expect(rootClasses()).toEqual(["dark"]);
  });

  it("honours a custom default and storage key", () => {
    localStorage.setItem(themeStorageKey, "light");
    render(
      <ThemeProvider defaultTheme="dark" storageKey="other-key">
        <ThemeProbe />
      </ThemeProvider>,
    );
    expect(rootClasses()).toEqual(["dark"]);
    act(() => screen.getByRole("button", { name: "system" }).click());
    expect(localStorage.getItem("other-key")).toBe("system");
  });
});
