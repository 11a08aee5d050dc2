import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultSettings } from "../../storedSettings/record";
import { useSettings } from "../../storedSettings/settingsStore";
import { fireConfetti } from "../confetti";
import { OnboardingScreen } from "../OnboardingScreen";

// The settings live in memory only; the confetti is recorded, not drawn.
vi.mock("../../host/store", () => ({
  storeFile: () => ({ get: async () => null, set: async () => null, delete: async () => true, save: async () => null }),
}));
vi.mock("../confetti", () => ({ fireConfetti: vi.fn(async () => undefined) }));

// Records each call while keeping the real store's behaviour.
const finish = vi.fn(useSettings.getState().setOnboardingComplete);
useSettings.setState({ setOnboardingComplete: finish });

beforeEach(() => {
  useSettings.setState({ ...defaultSettings });
});
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

function showOnboarding() {
  const user = userEvent.setup();
  render(<OnboardingScreen />);
  const press = (name: string) => user.click(screen.getByRole("button", { name }));
  const pressTimes = async (name: string, times: number) => {
    for (let i = 0; i < times; i += 1) await press(name);
  };
  return { press, pressTimes };
}

const progress = () => screen.getByText(/^\d+ of 8$/).textContent;
const title = () => screen.getByRole("heading").textContent;
const buttonLabels = () => screen.getAllByRole("button").map((button) => button.textContent);

describe("moving through the walkthrough", () => {
  it("finishes from the first step with Skip without passing through the others", async () => {
    const { press } = showOnboarding();
    expect(buttonLabels()).toEqual(["Skip", "Continue"]);

    await press("Skip");

    expect(useSettings.getState().onboardingComplete).toBe(true);
    expect(finish).toHaveBeenCalledExactlyOnceWith(true);
    expect(fireConfetti).toHaveBeenCalledTimes(1);
    expect(progress()).toBe("1 of 8");
    expect(title()).toBe("Welcome to Quorvel");
  });

  it("goes back from step 2 to step 1, whose first button is Skip again", async () => {
    const { press } = showOnboarding();
    await press("Continue");
    expect(progress()).toBe("2 of 8");
    expect(buttonLabels()).toEqual(["Back", "Continue"]);

    await press("Back");

    expect(progress()).toBe("1 of 8");
    expect(title()).toBe("Welcome to Quorvel");
    expect(buttonLabels()).toEqual(["Skip", "Continue"]);
    expect(finish).not.toHaveBeenCalled();
    expect(fireConfetti).not.toHaveBeenCalled();
  });

  it("reaches the last step after seven Continues and finishes there once per Done, staying put", async () => {
    const { press, pressTimes } = showOnboarding();
    await pressTimes("Continue", 7);

    expect(progress()).toBe("8 of 8");
    expect(buttonLabels()).toEqual(["Back", "Done"]);
    expect(finish).not.toHaveBeenCalled();

    await press("Done");
    expect(finish).toHaveBeenCalledExactlyOnceWith(true);
    expect(useSettings.getState().onboardingComplete).toBe(true);
    expect(fireConfetti).toHaveBeenCalledTimes(1);
    expect(progress()).toBe("8 of 8");

    await press("Done");
    expect(finish).toHaveBeenCalledTimes(2);
    expect(fireConfetti).toHaveBeenCalledTimes(2);
    expect(progress()).toBe("8 of 8");
  });

  it("starts again at step 1 when shown anew", async () => {
    const { pressTimes } = showOnboarding();
    await pressTimes("Continue", 3);
    cleanup();

    render(<OnboardingScreen />);
    expect(progress()).toBe("1 of 8");
  });
});

describe("each step", () => {
  // Picture classes that decide how it is framed, and whether the content is centred vertically.
  it.each([
    {
      n: 1,
      title: "Welcome to Quorvel",
      description:
        "Thank you for choosing Quorvel. Let\u2019s help you get started on your journey to clearer, more confident writing.",
      image: "/logo.png",
      picture: ["size-24", "object-contain"],
      centred: true,
    },
    {
      n: 2,
      title: "Set Your Writing Style",
      description:
        "Choose your preferred writing style and tone to personalize suggestions that align with your unique voice.",
      image: "/onboarding/style.png",
      picture: ["h-80", "w-full", "object-cover", "object-top"],
      centred: false,
    },
    {
      n: 3,
      title: "Analyze Your Writing",
      description: "Quorvel analyzes your writing to provide tailored suggestions that suit your unique style.",
      image: "/onboarding/analyze.png",
      picture: ["h-80", "w-full", "object-cover", "object-bottom"],
      centred: false,
    },
    {
      n: 4,
      title: "Add additional context",
      description:
        "Add additional context to your writing to help Quorvel provide more accurate suggestions. For example, you can add the name of the company you work for, the name of the product you are writing about, etc.",
      image: "/onboarding/additional-context.png",
      picture: ["h-80", "w-full", "object-cover", "object-top"],
      centred: false,
    },
    {
      n: 5,
      title: "Quorvel Adapts To Your Style",
      description:
        "As you write, Quorvel learns from your style and adapts to provide messages that mimic your unique voice.",
      image: "/onboarding/adapt.png",
      picture: ["h-80", "w-full", "object-cover", "object-bottom"],
      centred: false,
    },
    {
      n: 6,
      title: "Enable Fact-Checking",
      description:
        "Activate Quorvel\u2019s built-in fact-checker to ensure your content is accurate and credible every time.",
      image: "/onboarding/fact-check.png",
      picture: ["h-80", "w-full", "object-cover", "object-top"],
      centred: false,
    },
    {
      n: 7,
      title: "Set Up Your Shortcut",
      description:
        "You can use the shortcut to quickly copy, open, and insert text into Quorvel, making it easier to use.",
      image: "/onboarding/shortcut.png",
      picture: ["h-80", "w-full", "object-cover", "object-bottom"],
      centred: false,
    },
    {
      n: 8,
      title: "You are all set!",
      description:
        "Jump in and start writing with Quorvel! We hope you enjoy using Quorvel and that it helps you write with more clarity and confidence.",
      image: "/onboarding/done.png",
      picture: ["size-44", "object-contain"],
      centred: true,
    },
  ])("step $n shows its title, description and framed picture", async ({ n, title: heading, description, image, picture, centred }) => {
    const { pressTimes } = showOnboarding();
    await pressTimes("Continue", n - 1);

    expect(progress()).toBe(`${n} of 8`);
    expect(title()).toBe(heading);
    expect(screen.getByText(description)).toBeInTheDocument();
    const img = screen.getByRole("img", { name: heading });
    expect(img).toHaveAttribute("src", image);
    expect(img).toHaveClass(...picture);
    expect(img.classList.contains(picture.includes("object-top") ? "object-bottom" : "object-top")).toBe(false);
    const content = img.closest("main");
    expect(content?.classList.contains("justify-center")).toBe(centred);
    expect(content?.closest("[data-screen]")).toHaveAttribute("data-screen", "onboarding");
  });

  it("keeps a picture that fails to load, so its title stands in for it", () => {
    render(<OnboardingScreen />);
    const img = screen.getByRole("img", { name: "Welcome to Quorvel" });
    fireEvent.error(img);
    expect(screen.getByRole("img", { name: "Welcome to Quorvel" })).toBeVisible();
  });
});
