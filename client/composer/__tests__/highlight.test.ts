import { describe, expect, it } from "vitest";
import { highlightSegments, type Segment } from "../highlight";

const entry = (previousWord: string, improvement = `better than ${previousWord}`) => ({ previousWord, improvement });
const plain = (text: string): Segment => ({ text });
const marked = (text: string): Segment => ({ text, improvement: `better than ${text}` });

describe("highlighting the message", () => {
  it.each<[string, string, ReturnType<typeof entry>[], Segment[]]>([
    ["cat, then sat", "the cat sat", [entry("cat"), entry("sat")], [plain("the "), marked("cat"), plain(" "), marked("sat")]],
    ["a word that is not there is skipped", "the cat sat", [entry("dog"), entry("sat")], [plain("the cat "), marked("sat")]],
    ["any substring matches", "the cat sat", [entry("at")], [plain("the c"), marked("at"), plain(" sat")]],
    ["matching is case-sensitive", "The cat", [entry("the")], [plain("The cat")]],
    ["no entries", "the cat sat", [], [plain("the cat sat")]],
    ["an empty message", "", [entry("cat")], []],
    ["the whole message", "cat", [entry("cat")], [marked("cat")]],
    ["entries out of order: the earlier word is skipped", "the cat sat", [entry("sat"), entry("cat")], [plain("the cat "), marked("sat")]],
    ["an entry inside the previous highlight takes a later occurrence", "the cat sat", [entry("cat s"), entry("at")], [plain("the "), marked("cat s"), marked("at")]],
    ["an entry inside the previous highlight with no later occurrence is skipped", "the cat", [entry("cat"), entry("at")], [plain("the "), marked("cat")]],
    ["a repeated word takes its next occurrence", "no, no", [entry("no"), entry("no")], [marked("no"), plain(", "), marked("no")]],
    ["an empty word is skipped", "the cat", [entry(""), entry("cat")], [plain("the "), marked("cat")]],
    ["line breaks are kept", "hi\nthere", [entry("there")], [plain("hi\n"), marked("there")]],
  ])("%s", (_, message, words, segments) => {
    expect(highlightSegments(message, words)).toEqual(segments);
  });

  // Whatever the entries, the paragraph spells the message once, in order.
  it.each([
    [["sat", "the", "cat", "t", "", "he", "the cat sat", "x"]],
    [["t", "t", "t", "t", "t"]],
    [[" ", "a", " s", "at", "at"]],
  ])("segments always join to the message: %j", (words) => {
    const message = "the cat sat";
    const segments = highlightSegments(message, words.map((word) => entry(word)));
    expect(segments.map((segment) => segment.text).join("")).toBe(message);
    expect(segments.every((segment) => segment.text !== "")).toBe(true);
  });
});
