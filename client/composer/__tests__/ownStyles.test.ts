import { describe, expect, it } from "vitest";
import type { OwnStyle } from "../../storedSettings/types";
import { isOneEmoji, ownStyleFrom, validateOwnStyle, type OwnStyleDraft } from "../ownStyles";

const notes: OwnStyle = { id: "a", name: "Release Notes", emoji: "📝", basedOn: "business", instructions: "Short." };
const draft = (change: Partial<OwnStyleDraft> = {}): OwnStyleDraft => ({
  name: "Team voice",
  emoji: "",
  basedOn: "casual",
  instructions: "No exclamation marks.",
  ...change,
});

describe("checking an own style", () => {
  it.each([
    { case: "a good style", change: {}, errors: {} },
    { case: "an emoji", change: { emoji: "🚀" }, errors: {} },
    { case: "an empty name", change: { name: "" }, errors: { name: "Enter a name for the style." } },
    { case: "a name of blanks", change: { name: "   " }, errors: { name: "Enter a name for the style." } },
    { case: "a name of 40", change: { name: "n".repeat(40) }, errors: {} },
    { case: "40 and blanks around it", change: { name: ` ${"n".repeat(40)} ` }, errors: {} },
    { case: "a name of 41", change: { name: "n".repeat(41) }, errors: { name: "The name can be at most 40 characters." } },
    // Emoji count two, as everywhere in the client.
    { case: "a name of 21 emoji", change: { name: "😀".repeat(21) }, errors: { name: "The name can be at most 40 characters." } },
    {
      case: "another style's name in other case",
      change: { name: "release notes " },
      errors: { name: 'You already have a style named "release notes".' },
    },
    { case: "two emoji", change: { emoji: "🚀🚀" }, errors: { emoji: "The emoji must be a single emoji, or left empty." } },
    { case: "a letter for emoji", change: { emoji: "R" }, errors: { emoji: "The emoji must be a single emoji, or left empty." } },
    { case: "a base that is not built in", change: { basedOn: "pirate" }, errors: { basedOn: "Choose a style to base it on." } },
    { case: "empty instructions", change: { instructions: "" }, errors: { instructions: "Enter the instructions for the style." } },
    { case: "instructions of blanks", change: { instructions: "\n  " }, errors: { instructions: "Enter the instructions for the style." } },
    { case: "instructions of 500", change: { instructions: "i".repeat(500) }, errors: {} },
    {
      case: "instructions of 501",
      change: { instructions: "i".repeat(501) },
      errors: { instructions: "The instructions can be at most 500 characters." },
    },
    {
      case: "everything wrong at once",
      change: { name: "", emoji: "ab", instructions: "" },
      errors: {
        name: "Enter a name for the style.",
        emoji: "The emoji must be a single emoji, or left empty.",
        instructions: "Enter the instructions for the style.",
      },
    },
  ])("$case", ({ change, errors }) => {
    expect(validateOwnStyle(draft(change), [notes])).toEqual(errors);
  });

  it("a style being edited may keep its own name, in any case", () => {
    expect(validateOwnStyle(draft({ name: "RELEASE NOTES" }), [notes], notes.id)).toEqual({});
    expect(validateOwnStyle(draft({ name: "RELEASE NOTES" }), [notes], "other")).toHaveProperty("name");
  });

  it("is stored with its name and emoji trimmed and its instructions as typed", () => {
    expect(ownStyleFrom(draft({ name: "  Team voice ", emoji: " 🚀 ", instructions: " Keep it short.\n" }), "id-1")).toEqual({
      id: "id-1",
      name: "Team voice",
      emoji: "🚀",
      basedOn: "casual",
      instructions: " Keep it short.\n",
    });
  });
});

describe("one emoji", () => {
  it.each([
    ["🚀", true],
    ["👍🏽", true],
    ["👨‍👩‍👧", true],
    ["🇩🇪", true],
    ["❤️", true],
    ["☺", true],
    ["1️⃣", true],
    ["", false],
    ["a", false],
    ["1", false],
    ["🚀🚀", false],
    ["🚀 ", false],
    [":)", false],
  ])("%s: %s", (text, expected) => {
    expect(isOneEmoji(text)).toBe(expected);
  });
});
