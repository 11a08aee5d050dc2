import { act, cleanup, render, screen } from "@testing-library/react";
import { Suspense, type ComponentType } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../deferred";

const Greeting = ({ name }: { name: string }) => <p>Hello {name}</p>;

function show(View: ComponentType<{ name: string }>) {
  render(
    <Suspense fallback={<p>waiting</p>}>
      <View name="Ada" />
      <p>beside it</p>
    </Suspense>,
  );
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("a part loaded on demand", () => {
  it("draws at once, with no fallback, when its code was loaded ahead", async () => {
    const part = deferred(async () => Greeting);
    expect(part.loaded()).toBeUndefined();
    await part.load();

    show(part.View);

    expect(screen.getByText("Hello Ada")).toBeInTheDocument();
    expect(screen.queryByText("waiting")).toBeNull();
  });

  it("waits behind the fallback when its code is not there yet, then draws", async () => {
    let arrive: (component: typeof Greeting) => void = () => {};
    const part = deferred(() => new Promise<typeof Greeting>((resolve) => (arrive = resolve)));

    show(part.View);
    expect(screen.getByText("waiting")).toBeInTheDocument();

    await act(async () => arrive(Greeting));
    expect(await screen.findByText("Hello Ada")).toBeInTheDocument();
    expect(part.loaded()).toBe(Greeting);
  });

  it("stays empty when its code cannot be loaded, leaving the rest of the page, and a later load tries again", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const importer = vi.fn<() => Promise<typeof Greeting>>().mockRejectedValueOnce(new Error("no such chunk"));
    const part = deferred(importer);

    show(part.View);

    expect(await screen.findByText("beside it")).toBeInTheDocument();
    expect(screen.queryByText("Hello Ada")).toBeNull();
    expect(logged).toHaveBeenCalledWith("could not load a part of the page", new Error("no such chunk"));

    importer.mockResolvedValueOnce(Greeting);
    await expect(part.load()).resolves.toBe(Greeting);
    expect(importer).toHaveBeenCalledTimes(2);
  });
});
