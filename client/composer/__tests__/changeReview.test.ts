import { describe, expect, it } from "vitest";
import { changeCount, composeReview, reviewParts, type ReviewPart } from "../changeReview";

const all = (parts: readonly ReviewPart[]) => new Set(parts.flatMap((part) => (part.kind === "change" ? [part.index] : [])));
const changes = (parts: readonly ReviewPart[]) =>
  parts.flatMap((part) => (part.kind === "change" ? [[part.removed, part.added]] : []));

const pairs: { case: string; message: string; rewrite: string }[] = [
  { case: "one word replaced", message: "hey team, see you", rewrite: "Hello team, see you" },
  { case: "words inserted and deleted", message: "we gotta fix this now", rewrite: "we must fix this bug now please" },
  { case: "changes next to punctuation", message: "Thanks!! See u.", rewrite: "Thank you. See you!" },
  { case: "line breaks and blanks", message: "Hi all,\n\nthe build  is red.\n", rewrite: "Hello all,\nThe build is red.\n\nThanks" },
  { case: "repeated words", message: "very very good, very good", rewrite: "very good, really very good" },
  { case: "an empty rewrite", message: "nothing will be left", rewrite: "" },
  { case: "an empty message", message: "", rewrite: "All new" },
  { case: "nothing changed", message: "Same text.\n", rewrite: "Same text.\n" },
  { case: "emoji and accents", message: "Café at 10 😀 ok?", rewrite: "Coffee at 10 🙂, okay?" },
];

describe("composing the reviewed text", () => {
  it.each(pairs)("$case: all accepted gives the rewrite, none the message", ({ message, rewrite }) => {
    const parts = reviewParts(message, rewrite);
    expect(composeReview(parts, new Set())).toBe(rewrite);
    expect(composeReview(parts, all(parts))).toBe(message);
  });

  // Each change turned down on its own: a word, a line break merged with the word after it, a
  // doubled blank, and an added last line.
  it.each([
    { rejected: 0, text: "Hi all,\nThe build is red.\n\nThanks" },
    { rejected: 1, text: "Hello all,\n\nthe build is red.\n\nThanks" },
    { rejected: 2, text: "Hello all,\nThe build  is red.\n\nThanks" },
    { rejected: 3, text: "Hello all,\nThe build is red.\n" },
  ])("turning down change $rejected alone puts back only its own words", ({ rejected, text }) => {
    const parts = reviewParts("Hi all,\n\nthe build  is red.\n", "Hello all,\nThe build is red.\n\nThanks");
    expect(changeCount(parts)).toBe(4);
    expect(composeReview(parts, new Set([rejected]))).toBe(text);
  });

  it.each([
    { case: "a replaced word next to a comma", message: "hey, team", rewrite: "Hello, team", changes: [["hey", "Hello"]] },
    { case: "punctuation alone", message: "Done.", rewrite: "Done!", changes: [[".", "!"]] },
    { case: "a doubled blank", message: "a  b", rewrite: "a b", changes: [["  ", " "]] },
    { case: "a line break", message: "one\ntwo", rewrite: "one two", changes: [["\n", " "]] },
    { case: "the second of a repeated word", message: "no no no", rewrite: "no no", changes: [[" no", ""]] },
    { case: "an empty rewrite", message: "all of it", rewrite: "", changes: [["all of it", ""]] },
  ])("$case: the changes are as small as the words", ({ message, rewrite, changes: expected }) => {
    const parts = reviewParts(message, rewrite);
    expect(changes(parts)).toEqual(expected);
    expect(changeCount(parts)).toBe(expected.length);
  });

  it("turning down two changes of three keeps the third", () => {
    const parts = reviewParts("hey team, we gotta ship it", "Hello team, we must ship it today");
    expect(changes(parts)).toEqual([
      ["hey", "Hello"],
      ["gotta", "must"],
      ["", " today"],
    ]);
    expect(composeReview(parts, new Set([0, 2]))).toBe("hey team, we must ship it");
  });
});

describe("explanations of changed words", () => {
  const words = [
    { previousWord: "hey", improvement: "A greeting for work" },
    { previousWord: "gotta", improvement: "Plainer English" },
    { previousWord: "team", improvement: "Not changed, so never shown" },
  ];

  it("a change takes the explanation of the underlined word it replaces; unexplained changes have none", () => {
    const parts = reviewParts("hey team, we gotta ship", "Hello team, we must ship now", words);
    expect(parts.flatMap((part) => (part.kind === "change" ? [[part.removed, part.explanation]] : []))).toEqual([
      ["hey", "A greeting for work"],
      ["gotta", "Plainer English"],
      ["", undefined],
    ]);
  });

  it("an insertion inside an underlined phrase takes its explanation, one beside it does not", () => {
    const parts = reviewParts("a big deal", "a very big deal indeed", [{ previousWord: "big deal", improvement: "Vague" }]);
    expect(parts.flatMap((part) => (part.kind === "change" ? [[part.added, part.explanation]] : []))).toEqual([
      ["very ", undefined],
      [" indeed", undefined],
    ]);
    const inside = reviewParts("a big deal", "a big real deal", [{ previousWord: "big deal", improvement: "Vague" }]);
    expect(inside.flatMap((part) => (part.kind === "change" ? [part.explanation] : []))).toEqual(["Vague"]);
  });
});
