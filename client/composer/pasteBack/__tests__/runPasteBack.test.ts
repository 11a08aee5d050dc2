import { beforeEach, describe, expect, it, vi } from "vitest";
import { DesktopTurns } from "../../capture/desktopTurns";
import { initialPasteBackState, noteCapture, usePasteBack } from "../pasteBackStore";
import { runPasteBack, type PasteBackHost } from "../runPasteBack";

type Step = "pasteBack" | "setFocus" | "show" | "captureSource";

// Logs each call; `failing` steps reject. pasteBack can be held open to overlap presses.
function fakeHost({ failing = [], goneAfterFailure = false }: { failing?: Step[]; goneAfterFailure?: boolean } = {}) {
  const log: string[] = [];
  let release = () => {};
  let held = false;
  const step = (name: Step, detail = "") => {
    log.push(`${name}${detail}${failing.includes(name) ? " ✗" : ""}`);
    return failing.includes(name) ? Promise.reject(new Error(`${name} refused`)) : Promise.resolve();
  };
  const host: PasteBackHost = {
    async pasteBack(request) {
      if (held) await new Promise<void>((resolve) => (release = resolve));
      await step("pasteBack", ` ${JSON.stringify(request)}`);
    },
    async captureSource() {
      await step("captureSource");
      return { capture: 3, pasteBack: !goneAfterFailure, application: "Notes" };
    },
    setFocus: () => step("setFocus"),
    show: () => step("show"),
  };
  return {
    host,
    log,
    hold: () => (held = true),
    release: () => release(),
  };
}

beforeEach(async () => {
  usePasteBack.setState(initialPasteBackState);
  vi.spyOn(console, "error").mockImplementation(() => {});
  await noteCapture("quick", "mine", () => Promise.resolve({ capture: 3, pasteBack: true, application: "Notes" }));
});

describe("a press of Paste back", () => {
  it("asks the host once, for the capture's window, with the clipboard text to give back", async () => {
    const fake = fakeHost();
    await runPasteBack("Quick.", fake.host, new DesktopTurns());
    expect(fake.log).toEqual(['pasteBack {"capture":3,"text":"Quick.","restore":"mine"}']);
    expect(usePasteBack.getState()).toMatchObject({ running: false, failure: null });
    // Pasted: the host has used up the capture, and the page offers it no more.
    expect(usePasteBack.getState().captured?.canPasteBack).toBe(false);
  });

  it.each<{ case: string; failing: Step[]; gone: boolean; log: string[]; stillOffered: boolean }>([
    {
      case: "a refusal shows the reason and brings the window back",
      failing: [],
      gone: false,
      log: ["pasteBack ✗", "setFocus", "show", "captureSource"],
      stillOffered: true,
    },
    {
      case: "a source that has gone is offered no more",
      failing: [],
      gone: true,
      log: ["pasteBack ✗", "setFocus", "show", "captureSource"],
      stillOffered: false,
    },
    {
      case: "a window that cannot come back still shows the reason",
      failing: ["setFocus"],
      gone: false,
      log: ["pasteBack ✗", "setFocus ✗", "captureSource"],
      stillOffered: true,
    },
    {
      case: "a host that cannot say where the text came from leaves the offer",
      failing: ["captureSource"],
      gone: false,
      log: ["pasteBack ✗", "setFocus", "show", "captureSource ✗"],
      stillOffered: true,
    },
  ])("$case", async ({ failing, gone, log, stillOffered }) => {
    const fake = fakeHost({ failing: ["pasteBack", ...failing], goneAfterFailure: gone });
    await runPasteBack("Quick.", fake.host, new DesktopTurns());
    expect(fake.log.map((entry) => entry.replace(/ \{.*\}/, ""))).toEqual(log);
    expect(usePasteBack.getState()).toMatchObject({ running: false, failure: "Could not paste back: pasteBack refused" });
    expect(usePasteBack.getState().captured?.canPasteBack).toBe(stillOffered);
  });

  it("runs once however often it is pressed while it runs", async () => {
    const fake = fakeHost();
    fake.hold();
    const turns = new DesktopTurns();
    const first = runPasteBack("Quick.", fake.host, turns);
    const second = runPasteBack("Quick.", fake.host, turns);
    expect(usePasteBack.getState().running).toBe(true);
    fake.release();
    await Promise.all([first, second]);
    expect(fake.log).toHaveLength(1);
  });

  it("does nothing while a capture runs", async () => {
    const fake = fakeHost();
    const turns = new DesktopTurns();
    let endCapture = () => {};
    const capture = turns.startCapture(() => new Promise<void>((resolve) => (endCapture = resolve)));
    await runPasteBack("Quick.", fake.host, turns);
    expect(fake.log).toEqual([]);
    endCapture();
    await capture;
    await runPasteBack("Quick.", fake.host, turns);
    expect(fake.log).toHaveLength(1);
  });

  it("holds a capture asked for meanwhile until it has finished", async () => {
    const fake = fakeHost();
    fake.hold();
    const turns = new DesktopTurns();
    const order: string[] = [];
    const pasting = runPasteBack("Quick.", fake.host, turns).then(() => order.push("paste back finished"));
    const capturing = turns.startCapture(async () => {
      order.push("capture started");
    });
    await Promise.resolve();
    expect(order).toEqual([]);
    fake.release();
    await Promise.all([pasting, capturing]);
    expect(order).toEqual(["paste back finished", "capture started"]);
  });

  it("stops waiting for an answer that never comes, and the next capture and paste back run", async () => {
    const fake = fakeHost();
    fake.hold();
    const turns = new DesktopTurns();
    await runPasteBack("Quick.", fake.host, turns, 30);
    expect(usePasteBack.getState()).toMatchObject({
      running: false,
      failure: "Could not paste back: the app did not answer in time",
    });
    let captured = false;
    await turns.startCapture(async () => {
      captured = true;
    });
    expect(captured).toBe(true);
    await noteCapture("again", "mine", () => Promise.resolve({ capture: 4, pasteBack: true, application: "Notes" }));
    const next = fakeHost();
    await runPasteBack("Again.", next.host, turns);
    expect(next.log).toEqual(['pasteBack {"capture":4,"text":"Again.","restore":"mine"}']);
    expect(usePasteBack.getState()).toMatchObject({ running: false, failure: null });
  });
});
