import { describe, expect, it } from "vitest";
import type { Settings } from "../types";
import { seededPick } from "./fakeStoreFile";
import { answer, dataOf, key, startedOver, writtenDefaults } from "./settingsFixture";

type Operation = { [N in keyof Settings]: Settings[N] extends (value: infer A) => void ? [N, A] : never }[keyof Settings];

describe("operations", () => {
  it.each<{ operation: Operation; field: string }>([
    { operation: ["setOnboardingComplete", true], field: "onboardingComplete" },
    { operation: ["setMessage", " Hi there "], field: "message" },
    { operation: ["setStyle", "casual"], field: "style" },
    { operation: ["setFactCheck", true], field: "factCheck" },
    { operation: ["setAdditionalContext", "to my boss"], field: "additionalContext" },
    { operation: ["setFeedback", "shorter"], field: "feedback" },
    { operation: ["setPreviousResponse", "Kind regards"], field: "previousResponse" },
    { operation: ["setPreviousMessageData", answer], field: "previousMessageData" },
    { operation: ["setShortcut", "Alt+Shift+K"], field: "shortcut" },
  ])("$operation.0 changes only its field, in memory at once and then in the file", async ({ operation, field }) => {
    const { fake, store } = await startedOver();
    const [name, value] = operation;
    const expected = { ...writtenDefaults, [field]: value };

    (store.getState()[name] as (value: unknown) => void)(value);

    expect(dataOf(store)).toEqual(expected);
    await fake.settle();
    expect(fake.calls.map((call) => call.operation)).toEqual(["set", "save"]);
    expect(fake.saved()[key]).toEqual({ state: expected, version: 1 });
  });

  it("an absent feedback is left out of the file and reads back as empty text", async () => {
    const { fake, store } = await startedOver();
    store.getState().setFeedback("shorter");
    store.getState().setFeedback(undefined);
    await fake.settle();

    const written = fake.saved()[key] as { state: Record<string, unknown> };
    expect(written.state).not.toHaveProperty("feedback");

    const restarted = await startedOver(written);
    expect(restarted.store.getState().feedback).toBe("");
  });

  it("clearStore resets every field in one change and one write without previousMessageData", async () => {
    const { fake, store } = await startedOver({
      state: {
        onboardingComplete: true,
        message: "draft",
        style: "casual",
        factCheck: true,
        additionalContext: "ctx",
        feedback: "shorter",
        previousResponse: "Kind regards",
        previousMessageData: answer,
        shortcut: "Alt+K",
      },
      version: 1,
    });
    let changes = 0;
    store.subscribe(() => changes++);

    store.getState().clearStore();
    await fake.settle();

    expect(changes).toBe(1);
    expect(dataOf(store)).toEqual(writtenDefaults);
    expect(fake.sets()).toHaveLength(1);
    expect(fake.saved()[key]).toEqual({ state: writtenDefaults, version: 1 });
  });
});

describe("the written envelope", () => {
  // Stored in reverse order, with a member this client does not know.
  const stored = {
    version: 1,
    state: { theme: "dark", shortcut: "Alt+K", style: "casual", onboardingComplete: true },
  };

  it("lists state then version, and the fields in their fixed order before unknown members", async () => {
    const { fake, store } = await startedOver(stored);
    store.getState().setPreviousMessageData(answer);
    await fake.settle();

    const written = fake.saved()[key] as { state: object };
    expect(Object.keys(written)).toEqual(["state", "version"]);
    expect(Object.keys(written.state)).toEqual([
      "onboardingComplete",
      "message",
      "style",
      "factCheck",
      "additionalContext",
      "feedback",
      "previousResponse",
      "previousMessageData",
      "shortcut",
      "ownStyles",
      "theme",
    ]);
  });

  it("carries an unknown member along unchanged, also through clearStore", async () => {
    const { fake, store } = await startedOver(stored);
    store.getState().setMessage("x");
    await fake.settle();
    expect(fake.saved()[key]).toMatchObject({ state: { theme: "dark", message: "x", style: "casual" } });

    store.getState().clearStore();
    await fake.settle();
    expect(fake.saved()[key]).toEqual({ state: { ...writtenDefaults, theme: "dark" }, version: 1 });
  });
});

describe("writes against a host that runs requests in any order", () => {
  it("a burst of typing ends with the last text in the file", async () => {
    const { fake, store } = await startedOver();

    for (let i = 0; i < 50; i++) store.getState().setMessage(`draft ${i}`);
    expect(store.getState().message).toBe("draft 49");

    await fake.settle(seededPick(20_260_214));

    expect(fake.saved()[key]).toEqual({ state: { ...writtenDefaults, message: "draft 49" }, version: 1 });
    // The first write and the newest one that waited behind it.
    expect(fake.sets()).toHaveLength(2);
  });

  it("a failed write does not hold up later ones", async () => {
    const { fake, store } = await startedOver();
    fake.fail("set");
    store.getState().setMessage("lost");
    await fake.settle();
    expect(fake.saved()).toEqual({});

    fake.fail("set", false);
    store.getState().setMessage("kept");
    await fake.settle();
    expect(fake.saved()[key]).toEqual({ state: { ...writtenDefaults, message: "kept" }, version: 1 });
  });

  it("removing the record waits for the write in flight", async () => {
    const { fake, store } = await startedOver();
    store.getState().setMessage("x");
    store.persist.clearStorage();

    await fake.settle((count) => count - 1);

    expect(fake.saved()).not.toHaveProperty(key);
  });
});
