import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { answer, containerOver, dataOf, writtenDefaults } from "./settingsFixture";

const migrationError = "State loaded from storage couldn't be migrated since no migrate function was provided";

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("reading the stored record back", () => {
  it.each([
    { case: "nothing stored", stored: undefined, record: writtenDefaults },
    { case: "version 0", stored: { state: { message: "old" }, version: 0 }, record: writtenDefaults, error: true },
    { case: "version 2", stored: { state: { message: "new" }, version: 2 }, record: writtenDefaults, error: true },
    {
      case: "no version",
      stored: { state: { message: "kept", factCheck: true } },
      record: { ...writtenDefaults, message: "kept", factCheck: true },
    },
    {
      case: "a version that is not a number",
      stored: { state: { style: "casual" }, version: "1" },
      record: { ...writtenDefaults, style: "casual" },
    },
    { case: "a text", stored: "quorvel", record: writtenDefaults },
    { case: "a number", stored: 7, record: writtenDefaults },
    { case: "an empty object", stored: {}, record: writtenDefaults },
    { case: "a state that is a text", stored: { state: "abc", version: 1 }, record: writtenDefaults },
    {
      case: "a state without shortcut",
      stored: {
        state: { onboardingComplete: true, message: "hi", feedback: "too stiff", previousMessageData: answer },
        version: 1,
      },
      record: { ...writtenDefaults, onboardingComplete: true, message: "hi", feedback: "too stiff", previousMessageData: answer },
    },
    {
      case: "a member named like an operation",
      stored: { state: { setMessage: "x", message: "m" }, version: 1 },
      record: { ...writtenDefaults, message: "m" },
    },
  ])("$case: the record is taken as expected and nothing is written", async ({ stored, record, error }) => {
    const { fake, store } = containerOver(stored);
    expect(store.persist.hasHydrated()).toBe(false);

    await fake.settle();

    expect(store.persist.hasHydrated()).toBe(true);
    expect(dataOf(store)).toEqual(record);
    expect(typeof store.getState().setMessage).toBe("function");
    expect(fake.calls).toEqual([{ operation: "get", key: "quorvel-settings" }]);
    if (error) expect(consoleError).toHaveBeenCalledWith(migrationError);
    else expect(consoleError).not.toHaveBeenCalled();
  });

  it("keeps the defaults silently when the store cannot be read, and later writes still go out", async () => {
    const { fake, store } = containerOver({ state: { message: "unreachable" }, version: 1 });
    fake.fail("get");
    await fake.settle();

    expect(store.persist.hasHydrated()).toBe(true);
    expect(dataOf(store)).toEqual(writtenDefaults);
    expect(consoleError).not.toHaveBeenCalled();

    store.getState().setStyle("casual");
    await fake.settle();
    expect(fake.saved()["quorvel-settings"]).toEqual({ state: { ...writtenDefaults, style: "casual" }, version: 1 });
  });
});

describe("changes made before the read-back has finished", () => {
  it.each([
    { case: "nothing stored", stored: undefined, written: { ...writtenDefaults, message: "typed" } },
    {
      case: "a stored record",
      stored: { state: { onboardingComplete: true, message: "stored", style: "casual" }, version: 1 },
      written: { ...writtenDefaults, onboardingComplete: true, style: "casual", message: "typed" },
    },
    {
      case: "a record of another version",
      stored: { state: { message: "stored", style: "casual" }, version: 2 },
      written: { ...writtenDefaults, message: "typed" },
    },
  ])("$case: the change wins for its field, the file for the rest, in one write", async ({ stored, written }) => {
    const { fake, store } = containerOver(stored);

    store.getState().setMessage("typ");
    store.getState().setMessage("typed");
    expect(store.getState().message).toBe("typed");
    expect(fake.sets()).toEqual([]);

    await fake.settle();

    expect(dataOf(store)).toEqual(written);
    expect(fake.sets()).toHaveLength(1);
    expect(fake.saved()["quorvel-settings"]).toEqual({ state: written, version: 1 });
  });

  it("are followed by ordinary writes once the read-back is done", async () => {
    const { fake, store } = containerOver({ state: { style: "casual" }, version: 1 });
    store.getState().setMessage("early");
    await fake.settle();

    store.getState().setFactCheck(true);
    await fake.settle();

    expect(fake.saved()["quorvel-settings"]).toEqual({
      state: { ...writtenDefaults, message: "early", style: "casual", factCheck: true },
      version: 1,
    });
  });
});
