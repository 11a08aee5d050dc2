import { beforeEach, describe, expect, it, vi } from "vitest";
import type { CaptureSource } from "../../../host/pasteBack";
import { pasteBackOffered, pasteBackTooltip } from "../offer";
import { initialPasteBackState, noteCapture, noteRewriteStatus, usePasteBack } from "../pasteBackStore";
import { runPasteBack, type PasteBackHost } from "../runPasteBack";

const source = (overrides: Partial<CaptureSource> = {}): (() => Promise<CaptureSource>) =>
  () => Promise.resolve({ capture: 7, pasteBack: true, application: "Notes", ...overrides });

// What the composer does around one rewrite of the editor's text.
function rewriteOf(message: string) {
  noteRewriteStatus("pending", message);
  noteRewriteStatus("success", message);
}

const closedSourceHost: PasteBackHost = {
  pasteBack: () => Promise.reject(new Error("Notes has closed")),
  captureSource: source({ pasteBack: false }),
  setFocus: () => Promise.resolve(),
  show: () => Promise.resolve(),
};

beforeEach(() => {
  usePasteBack.setState(initialPasteBackState);
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("Paste back is offered", () => {
  it.each([
    {
      case: "for the rewrite of a captured text",
      steps: async () => {
        await noteCapture("quick", "mine", source());
        rewriteOf("quick");
      },
      message: "quick",
      offered: true,
    },
    {
      case: "not once the user typed over the captured text",
      steps: async () => {
        await noteCapture("quick", "mine", source());
        rewriteOf("quick");
      },
      message: "quick, my own words",
      offered: false,
    },
    {
      case: "not for the rewrite of another text",
      steps: async () => {
        await noteCapture("quick", "mine", source());
        rewriteOf("typed by hand");
      },
      message: "quick",
      offered: false,
    },
    {
      // After a restart nothing is known of any capture; the stored result is on view.
      case: "not for a restored result",
      steps: async () => {},
      message: "quick",
      offered: false,
    },
    {
      case: "not for a result from before the capture",
      steps: async () => {
        rewriteOf("quick");
        await noteCapture("quick", "mine", source());
      },
      message: "quick",
      offered: false,
    },
    {
      case: "not when the host does not know where the text came from",
      steps: async () => {
        await noteCapture("quick", "mine", source({ pasteBack: false, application: null }));
        rewriteOf("quick");
      },
      message: "quick",
      offered: false,
    },
    {
      case: "not when the host could not be asked",
      steps: async () => {
        await noteCapture("quick", "mine", () => Promise.reject(new Error("no host")));
        rewriteOf("quick");
      },
      message: "quick",
      offered: false,
    },
    {
      case: "not once the source has gone",
      steps: async () => {
        await noteCapture("quick", "mine", source());
        rewriteOf("quick");
        await runPasteBack("Quick.", closedSourceHost);
      },
      message: "quick",
      offered: false,
    },
  ])("$case", async ({ steps, message, offered }) => {
    await steps();
    const { captured, rewriteOf: made } = usePasteBack.getState();
    expect(pasteBackOffered({ captured, message, rewriteOf: made })).toBe(offered);
  });

  it("again for a new rewrite of the same capture after \"Not helpful?\"", async () => {
    await noteCapture("quick", "mine", source());
    rewriteOf("quick");
    noteRewriteStatus("pending", "quick");
    expect(pasteBackOffered({ ...usePasteBack.getState(), message: "quick" })).toBe(true);
    noteRewriteStatus("error", "quick");
    expect(pasteBackOffered({ ...usePasteBack.getState(), message: "quick" })).toBe(false);
    rewriteOf("quick");
    expect(pasteBackOffered({ ...usePasteBack.getState(), message: "quick" })).toBe(true);
  });
});

describe("the tooltip", () => {
  it.each([
    { application: "Notes", tooltip: "Replace the selection in Notes" },
    { application: null, tooltip: "Replace the selection where the text came from" },
  ])("for $application", ({ application, tooltip }) => {
    expect(pasteBackTooltip(application)).toBe(tooltip);
  });
});
