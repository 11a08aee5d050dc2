import confetti from "canvas-confetti";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireConfetti } from "../confetti";

vi.mock("canvas-confetti", () => ({ default: { create: vi.fn() } }));

const create = vi.mocked(confetti.create);
const fire = vi.fn<(options?: confetti.Options) => Promise<null> | null>();
// Like the library, every burst of one animation answers with the same promise.
let settle: { resolve: () => void; reject: (error: Error) => void };

beforeEach(() => {
  const animation = new Promise<null>((resolve, reject) => {
    settle = { resolve: () => resolve(null), reject };
  });
  fire.mockImplementation(() => animation);
  create.mockReturnValue(Object.assign(fire, { reset: vi.fn() }));
});
afterEach(() => {
  vi.clearAllMocks();
  document.body.replaceChildren();
});

const colors = ["#26ccff", "#a25afd", "#ff5e7e", "#88ff5a", "#fcff42", "#ffa62d", "#ff36ff"];
const shared = {
  origin: { x: 0.5, y: 0.75 },
  ticks: 100,
  shapes: ["circle"],
  colors,
  angle: 90,
  gravity: 1,
  drift: 0,
  disableForReducedMotion: false,
};

describe("the confetti", () => {
  it.each([
    { burst: 1, particleCount: 25, spread: 26, startVelocity: 55, decay: 0.9, scalar: 1 },
    { burst: 2, particleCount: 20, spread: 60, startVelocity: 40, decay: 0.9, scalar: 1 },
    { burst: 3, particleCount: 35, spread: 100, startVelocity: 40, decay: 0.91, scalar: 0.8 },
    { burst: 4, particleCount: 10, spread: 120, startVelocity: 25, decay: 0.92, scalar: 1.2 },
    { burst: 5, particleCount: 10, spread: 180, startVelocity: 45, decay: 0.9, scalar: 1 },
  ])("fires burst $burst of five with its own settings", async ({ burst, ...own }) => {
    void fireConfetti();

    await vi.waitFor(() => expect(fire).toHaveBeenCalledTimes(5));
    expect(fire.mock.calls[burst - 1]?.[0]).toEqual({ ...shared, ...own });
  });

  it("draws on a fixed full-window canvas on the page body that lets clicks through", async () => {
    void fireConfetti();

    const canvas = document.querySelector('[data-testid="confetti"]');
    expect(canvas).toBeInstanceOf(HTMLCanvasElement);
    expect(canvas?.parentElement).toBe(document.body);
    await vi.waitFor(() => expect(create).toHaveBeenCalledExactlyOnceWith(canvas, expect.objectContaining({ resize: true })));
    expect(canvas).toHaveStyle({
      position: "fixed",
      top: "0px",
      left: "0px",
      width: "100%",
      height: "100%",
      pointerEvents: "none",
      zIndex: "0",
    });
  });

  it.each([
    { outcome: "the animation ends", end: () => settle.resolve() },
    { outcome: "the animation fails", end: () => settle.reject(new Error("no drawing context")) },
  ])("removes the canvas once $outcome, not before", async ({ end }) => {
    const played = fireConfetti();
    await Promise.resolve();
    expect(document.querySelector('[data-testid="confetti"]')).toBeInTheDocument();

    end();
    await played.catch(() => undefined);

    expect(document.querySelector('[data-testid="confetti"]')).toBeNull();
  });
});
