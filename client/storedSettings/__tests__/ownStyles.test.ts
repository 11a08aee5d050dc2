import { describe, expect, it } from "vitest";
import { chosenOwnStyle, ownStylesOf } from "../record";
import type { OwnStyle, Settings } from "../types";
import { answer, containerOver, dataOf, key, startedOver, writtenDefaults } from "./settingsFixture";

const notes: OwnStyle = { id: "n1", name: "Release notes", emoji: "📝", basedOn: "business", instructions: "Short lines." };
const calm: OwnStyle = { id: "c1", name: "Calm", emoji: "", basedOn: "neutral", instructions: "No exclamation marks." };

// A file as the client wrote it before there were own styles: every field it knew, set.
const olderState = {
  onboardingComplete: true,
  message: "hey team",
  style: "funny",
  factCheck: true,
  additionalContext: "for my boss",
  feedback: "too stiff",
  previousResponse: "Kind regards",
  previousMessageData: answer,
  shortcut: "Alt+Shift+K",
};

describe("settings from before own styles", () => {
  it("load unchanged, write nothing, and keep every field through the next write", async () => {
    const { fake, store } = containerOver({ state: olderState, version: 1 });
    await fake.settle();

    expect(dataOf(store)).toEqual({ ...olderState, ownStyles: [] });
    expect(chosenOwnStyle(store.getState())).toBeUndefined();
    expect(fake.sets()).toEqual([]);

    store.getState().setFactCheck(false);
    await fake.settle();
    expect(fake.saved()[key]).toEqual({ state: { ...olderState, factCheck: false, ownStyles: [] }, version: 1 });
  });
});

type Step = (settings: Settings) => void;

describe("own styles in the settings", () => {
  it.each<{ case: string; stored?: object; steps: Step[]; state: object }>([
    {
      case: "a new style is added after the others and chosen, on its base style",
      stored: { ownStyles: [calm] },
      steps: [(s) => s.saveOwnStyle(notes)],
      state: { ownStyles: [calm, notes], ownStyleId: "n1", style: "business" },
    },
    {
      case: "an edited style keeps its place and its new base becomes the style",
      stored: { ownStyles: [notes, calm] },
      steps: [(s) => s.saveOwnStyle({ ...notes, name: "Notes", basedOn: "casual" })],
      state: { ownStyles: [{ ...notes, name: "Notes", basedOn: "casual" }, calm], ownStyleId: "n1", style: "casual" },
    },
    {
      case: "choosing an own style sets its base style",
      stored: { ownStyles: [notes, calm] },
      steps: [(s) => s.chooseOwnStyle("c1")],
      state: { ownStyles: [notes, calm], ownStyleId: "c1", style: "neutral" },
    },
    {
      case: "choosing one that is gone changes nothing",
      stored: { ownStyles: [notes], style: "casual" },
      steps: [(s) => s.chooseOwnStyle("c1"), (s) => s.setMessage("x")],
      state: { ownStyles: [notes], style: "casual", message: "x" },
    },
    {
      case: "choosing a built-in style leaves the own style",
      stored: { ownStyles: [notes], ownStyleId: "n1", style: "business" },
      steps: [(s) => s.setStyle("funny")],
      state: { ownStyles: [notes], style: "funny" },
    },
    {
      case: "deleting the chosen style falls back to its base style",
      stored: { ownStyles: [notes, calm], ownStyleId: "c1", style: "neutral" },
      steps: [(s) => s.deleteOwnStyle("c1")],
      state: { ownStyles: [notes], style: "neutral" },
    },
    {
      // The style setting drifted from the base (a hand-edited file): the base still wins.
      case: "deleting the chosen style sets its base even when the style setting says otherwise",
      stored: { ownStyles: [calm], ownStyleId: "c1", style: "crazy" },
      steps: [(s) => s.deleteOwnStyle("c1")],
      state: { ownStyles: [], style: "neutral" },
    },
    {
      case: "deleting another style keeps the chosen one",
      stored: { ownStyles: [notes, calm], ownStyleId: "n1", style: "business" },
      steps: [(s) => s.deleteOwnStyle("c1")],
      state: { ownStyles: [notes], ownStyleId: "n1", style: "business" },
    },
    {
      case: "signing out clears them with everything else",
      stored: { ownStyles: [notes], ownStyleId: "n1", style: "business" },
      steps: [(s) => s.clearStore()],
      state: {},
    },
  ])("$case, and the file holds it", async ({ stored = {}, steps, state }) => {
    const { fake, store } = await startedOver({ state: stored, version: 1 });
    for (const step of steps) step(store.getState());
    await fake.settle();

    expect(dataOf(store)).toEqual({ ...writtenDefaults, ...state });
    expect(fake.saved()[key]).toEqual({ state: { ...writtenDefaults, ...state }, version: 1 });
  });

  it("a chosen style that the file no longer has is no choice, and damaged entries are skipped", async () => {
    const { store } = await startedOver({
      state: { ownStyles: [notes, { id: "x", name: 7 }, "calm", null], ownStyleId: "gone", style: "casual" },
      version: 1,
    });
    expect(ownStylesOf(store.getState())).toEqual([notes]);
    expect(chosenOwnStyle(store.getState())).toBeUndefined();

    const { store: notAList } = await startedOver({ state: { ownStyles: { n1: notes }, ownStyleId: "n1" }, version: 1 });
    expect(ownStylesOf(notAList.getState())).toEqual([]);
    expect(chosenOwnStyle(notAList.getState())).toBeUndefined();
  });
});
