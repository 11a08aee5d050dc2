import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Button, type ButtonSize, type ButtonVariant } from "../Button";

afterEach(cleanup);

describe("Button", () => {
  // The light and dark colours of each variant, from the warm grey scale.
  it.each<[ButtonVariant, string[]]>([
    [
      "default",
      ["bg-stone-900", "text-stone-50", "hover:bg-stone-900/90", "dark:bg-stone-50", "dark:text-stone-900"],
    ],
    ["destructive", ["bg-red-500", "text-stone-50", "dark:bg-red-900"]],
    [
      "outline",
      [
        "border",
        "border-stone-200",
        "bg-white",
        "hover:bg-stone-100",
        "dark:border-stone-800",
        "dark:bg-stone-950",
        "dark:hover:bg-stone-800",
      ],
    ],
    ["secondary", ["bg-stone-100", "text-stone-900", "dark:bg-stone-800", "dark:text-stone-50"]],
    ["ghost", ["hover:bg-stone-100", "dark:hover:bg-stone-800"]],
    ["link", ["text-stone-900", "hover:underline", "underline-offset-4", "dark:text-stone-50"]],
  ])("variant %s has its colours", (variant, expected) => {
    render(<Button variant={variant}>Go</Button>);
    const button = screen.getByRole("button", { name: "Go" });
    expect([...button.classList]).toEqual(expect.arrayContaining(expected));
  });

  it.each<[ButtonSize | undefined, string[]]>([
    [undefined, ["h-10", "px-4", "py-2"]],
    ["sm", ["h-9", "px-3"]],
    ["lg", ["h-11", "px-8"]],
    ["icon", ["size-10"]],
  ])("size %s has its height and padding", (size, expected) => {
    render(<Button size={size}>Go</Button>);
    expect([...screen.getByRole("button").classList]).toEqual(expect.arrayContaining(expected));
  });

  it("gives every variant and size its own classes", () => {
    const variants: ButtonVariant[] = [
      "default",
      "destructive",
      "outline",
      "secondary",
      "ghost",
      "link",
    ];
    const sizes: ButtonSize[] = ["default", "sm", "lg", "icon"];
    const classesOf = (el: ReactElement) => render(el).container.firstElementChild?.className;
    const variantClasses = new Set(variants.map((v) => classesOf(<Button variant={v} />)));
    expect(variantClasses.size).toBe(variants.length);
    expect(new Set(sizes.map((s) => classesOf(<Button size={s} />))).size).toBe(sizes.length);
  });

  it("while loading is disabled and shows a spinning 16 px ring before its label", async () => {
    const onClick = vi.fn();
    render(
      <Button loading onClick={onClick}>
        Generate
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Generate" });
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute("aria-busy", "true");

    const spinner = button.firstElementChild;
    expect(spinner?.tagName.toLowerCase()).toBe("svg");
    expect(spinner).toHaveAttribute("width", "16");
    expect(spinner).toHaveClass("animate-spin", "mr-2");
    expect(button.lastChild).toHaveTextContent("Generate");

    await userEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });

  it("shows no spinner when not loading", () => {
    render(<Button>Generate</Button>);
    expect(screen.getByRole("button").querySelector("svg")).toBeNull();
    expect(screen.getByRole("button")).toBeEnabled();
  });

  it("when disabled is dimmed, ignores the mouse and keeps the keyboard focus ring", () => {
    render(<Button disabled>Save</Button>);
    const button = screen.getByRole("button", { name: "Save" });
    expect(button).toBeDisabled();
    expect(button).toHaveClass(
      "disabled:opacity-50",
      "disabled:pointer-events-none",
      "focus-visible:ring-2",
      "focus-visible:ring-offset-2",
    );
  });

  it("as a child renders the child element with the button's look, caller's class last", () => {
    render(
      <Button asChild variant="outline" className="w-full">
        <a href="/terms">Terms</a>
      </Button>,
    );
    const link = screen.getByRole("link", { name: "Terms" });
    expect(link).toHaveAttribute("href", "/terms");
    expect(link).toHaveClass("border-stone-200", "h-10");
    expect(link.className.endsWith("w-full")).toBe(true);
  });
});
