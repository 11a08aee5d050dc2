// How a step shows its picture: the logo and the closing picture sit centred in the content
// area; screenshots fill a fixed box and keep the edge that holds the part worth seeing.
export type StepLayout = "logo" | "top" | "bottom" | "last";

export interface OnboardingStep {
  /** Also the picture's alternative text, so a missing picture still says what the step is. */
  title: string;
  description: string;
  /** Relative to the page, served from the shared assets. */
  image: string;
  layout: StepLayout;
}

// Typed as non-empty so the first step can stand in wherever an index lookup might miss.
export const onboardingSteps: readonly [OnboardingStep, ...OnboardingStep[]] = [
  {
    title: "Welcome to Quorvel",
    description:
      "Thank you for choosing Quorvel. Let\u2019s help you get started on your journey to clearer, more confident writing.",
    image: "/logo.png",
    layout: "logo",
  },
  {
    title: "Set Your Writing Style",
    description:
      "Choose your preferred writing style and tone to personalize suggestions that align with your unique voice.",
    image: "/onboarding/style.png",
    layout: "top",
  },
  {
    title: "Analyze Your Writing",
    description: "Quorvel analyzes your writing to provide tailored suggestions that suit your unique style.",
    image: "/onboarding/analyze.png",
    layout: "bottom",
  },
  {
    title: "Add additional context",
    description:
      "Add additional context to your writing to help Quorvel provide more accurate suggestions. For example, you can add the name of the company you work for, the name of the product you are writing about, etc.",
    image: "/onboarding/additional-context.png",
    layout: "top",
  },
  {
    title: "Quorvel Adapts To Your Style",
    description:
      "As you write, Quorvel learns from your style and adapts to provide messages that mimic your unique voice.",
    image: "/onboarding/adapt.png",
    layout: "bottom",
  },
  {
    title: "Enable Fact-Checking",
    description:
      "Activate Quorvel\u2019s built-in fact-checker to ensure your content is accurate and credible every time.",
    image: "/onboarding/fact-check.png",
    layout: "top",
  },
  {
    title: "Set Up Your Shortcut",
    description:
      "You can use the shortcut to quickly copy, open, and insert text into Quorvel, making it easier to use.",
    image: "/onboarding/shortcut.png",
    layout: "bottom",
  },
  {
    title: "You are all set!",
    description:
      "Jump in and start writing with Quorvel! We hope you enjoy using Quorvel and that it helps you write with more clarity and confidence.",
    image: "/onboarding/done.png",
    layout: "last",
  },
];
