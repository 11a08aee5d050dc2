import { describe, expect, it } from "vitest";
import type { UsageInfo } from "../../api/backendClient";
import { acceptsEdit, canSubmit, isLimitReached, isTooLong, ringColors, ringState } from "../limits";

const plan = (fields: Partial<UsageInfo> = {}): UsageInfo => ({
  used_messages: 0,
  message_limit: 50,
  char_limit: 100,
  subscription_name: "Free",
  ...fields,
});
const text = (length: number) => "x".repeat(length);

describe("the character-limit rule", () => {
  it.each<[string, string, string, UsageInfo | undefined, boolean]>([
    ["typing the 100th character at 99", text(100), text(99), plan(), true],
    ["typing at exactly the limit", text(101), text(100), plan(), false],
    ["a same-length replacement at the limit", `y${text(99)}`, text(100), plan(), false],
    ["deleting at the limit", text(99), text(100), plan(), true],
    ["a paste from 90 to 120", text(120), text(90), plan(), true],
    ["typing while over the limit", text(121), text(120), plan(), false],
    ["deleting while over the limit, still over", text(119), text(120), plan(), true],
    ["any edit before the usage has arrived", text(5000), text(4000), undefined, true],
    ["any edit with char_limit 0 (no limit)", text(5000), text(4000), plan({ char_limit: 0 }), true],
    // A character outside the BMP counts two.
    ["an emoji typed at 99", `${text(99)}😀`, text(99), plan(), true],
    ["typing after an emoji took the message to 101", `${text(99)}😀x`, `${text(99)}😀`, plan(), false],
  ])("%s", (_, next, current, usage, accepted) => {
    expect(acceptsEdit(next, current, usage)).toBe(accepted);
  });
});

describe("sending and the message limit", () => {
  it.each<[string, string, UsageInfo | undefined, boolean, boolean]>([
    ["an empty message", "", plan(), false, false],
    ["spaces only", "   ", plan(), false, true],
    ["99 characters", text(99), plan(), false, true],
    ["exactly the limit", text(100), plan(), true, false],
    ["no usage yet", text(5000), undefined, false, true],
  ])("%s", (_, message, usage, tooLong, sendable) => {
    expect(isTooLong(message, usage)).toBe(tooLong);
    expect(canSubmit(message, usage)).toBe(sendable);
  });

  it.each<[UsageInfo | undefined, boolean]>([
    [plan({ used_messages: 49 }), false],
    [plan({ used_messages: 50 }), true],
    [plan({ used_messages: 51 }), true],
    [undefined, false],
  ])("used messages against the plan: %j → reached %s", (usage, reached) => {
    expect(isLimitReached(usage)).toBe(reached);
  });
});

describe("the character ring", () => {
  it.each<[number, UsageInfo | undefined, { fill: number; left: number; showLeft: boolean; color: string }]>([
    [84, plan(), { fill: 0.84, left: 16, showLeft: false, color: ringColors.normal }],
    [85, plan(), { fill: 0.85, left: 15, showLeft: true, color: ringColors.normal }],
    [86, plan(), { fill: 0.86, left: 14, showLeft: true, color: ringColors.near }],
    [100, plan(), { fill: 1, left: 0, showLeft: true, color: ringColors.over }],
    [120, plan(), { fill: 1, left: -20, showLeft: true, color: ringColors.over }],
    [0, plan(), { fill: 0, left: 100, showLeft: false, color: ringColors.normal }],
    [10, undefined, { fill: 0.2, left: 40, showLeft: false, color: ringColors.normal }],
    [36, plan({ char_limit: 0 }), { fill: 0.72, left: 14, showLeft: true, color: ringColors.near }],
  ])("%i characters with %j", (length, usage, expected) => {
    expect(ringState(length, usage)).toMatchObject(expected);
  });
});
