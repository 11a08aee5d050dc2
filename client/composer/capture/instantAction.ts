import { fetchUsage, generate, type GenerateRequest, type GenerateResponse, type UsageInfo } from "../../api/backendClient";
import { styleOptions } from "../../api/builtInStyles";
import { readClipboardText, writeClipboardText } from "../../host/clipboard";
import { captureSourceFocused, notify } from "../../host/notifications";
import { captureSource, pasteBack, type CaptureSource } from "../../host/pasteBack";
import { ProcessHandle } from "../../host/process";
import { instantActionsOf, ownStylesOf } from "../../storedSettings/record";
import { useSettings } from "../../storedSettings/settingsStore";
import type { InstantAction, OwnStyle } from "../../storedSettings/types";
import { isLimitReached, isTooLong } from "../limits";
import { copyScriptArgs, copyScriptProgram } from "./copyScript";
import { desktopTurns, type DesktopTurns } from "./desktopTurns";

export interface InstantHost {
  readClipboardText(): Promise<string | null>;
  writeClipboardText(text: string): Promise<void>;
  runCopyScript(): Promise<void>;
  captureSource(): Promise<CaptureSource>;
  captureSourceFocused(capture: number): Promise<boolean>;
  pasteBack(request: { capture: number; text: string; restore: string | null }): Promise<void>;
  usage(): Promise<UsageInfo>;
  generate(request: GenerateRequest): Promise<GenerateResponse>;
  notify(replaces: number, summary: string, body: string): Promise<number>;
}

export const hostInstant: InstantHost = {
  readClipboardText,
  writeClipboardText,
  runCopyScript: () =>
    new Promise<void>((resolve, reject) => {
      const child = new ProcessHandle(copyScriptProgram, [...copyScriptArgs]);
      child.on("close", () => resolve());
      child.spawn().catch(reject);
    }),
  captureSource,
  captureSourceFocused,
  pasteBack,
  usage: fetchUsage,
  generate,
  notify,
};

export interface InstantTimings {
  // As for the main shortcut: the user's keys come up, then the other program fills the clipboard.
  keysReleased: number;
  pollInterval: number;
  pollReads: number;
}

const defaultTimings: InstantTimings = { keysReleased: 200, pollInterval: 50, pollReads: 10 };

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

interface StyleOfAction {
  // As the notifications name it: "💼 Professional" and "Professional".
  label: string;
  name: string;
  request: Pick<GenerateRequest, "style" | "custom_style">;
}

// An action whose own style was deleted since has no style left to rewrite in.
export function styleOfAction(action: InstantAction, ownStyles: readonly OwnStyle[]): StyleOfAction | null {
  const builtIn = styleOptions.find((option) => option.value === action.style);
  if (builtIn) {
    const name = builtIn.label.replace(/^\S+\s+/u, "");
    return { label: builtIn.label, name, request: { style: builtIn.value } };
  }
  const own = ownStyles.find((style) => style.id === action.style);
  if (!own) return null;
  return {
    label: own.emoji ? `${own.emoji} ${own.name}` : own.name,
    name: own.name,
    request: { style: own.basedOn, custom_style: { name: own.name, instructions: own.instructions } },
  };
}

function reasonOf(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text || "unknown error";
}

// Tells the user what became of the action; a desktop without notifications only loses the news.
class News {
  private id = 0;
  constructor(private readonly host: InstantHost) {}
  async say(summary: string, body = ""): Promise<void> {
    try {
      this.id = await this.host.notify(this.id, summary, body);
    } catch (error) {
      console.error("instant action: notification not shown", error);
    }
  }
}

// Copies the selection of the window in front, without our window, and gives the clipboard back.
// Null when nothing was selected.
async function captureQuietly(
  host: InstantHost,
  timings: InstantTimings,
): Promise<{ text: string; saved: string | null; source: CaptureSource } | null> {
  const saved = await host.readClipboardText();
  try {
    await wait(timings.keysReleased);
    await host.runCopyScript();
    let latest = saved;
    for (let reads = 0; reads < timings.pollReads && latest === saved; reads++) {
      await wait(timings.pollInterval);
      latest = await host.readClipboardText();
    }
    if (latest === saved || !latest) return null;
    return { text: latest, saved, source: await host.captureSource() };
  } finally {
    if (saved) await host.writeClipboardText(saved).catch((error: unknown) => console.error("instant action: clipboard not given back", error));
  }
}

async function copyInstead(host: InstantHost, news: News, rewrite: string, why: string): Promise<void> {
  try {
    await host.writeClipboardText(rewrite);
    await news.say("Rewrite copied, nothing typed", `${why} The rewrite is on the clipboard.`);
  } catch (error) {
    await news.say("The rewrite was not typed", `${why} It could not be copied either: ${reasonOf(error)}.`);
  }
}

export async function runInstantAction(
  action: InstantAction,
  ownStyles: readonly OwnStyle[],
  host: InstantHost = hostInstant,
  timings: InstantTimings = defaultTimings,
): Promise<void> {
  const news = new News(host);
  const style = styleOfAction(action, ownStyles);
  if (!style) {
    await news.say("This action has no style", "Its own style was deleted; choose another in Settings.");
    return;
  }

  let captured: Awaited<ReturnType<typeof captureQuietly>>;
  try {
    captured = await captureQuietly(host, timings);
  } catch (error) {
    await news.say("Nothing was rewritten", `The selection could not be copied: ${reasonOf(error)}.`);
    return;
  }
  if (!captured) {
    await news.say("Nothing selected", "Select some text, then press the shortcut again.");
    return;
  }
  const { text, saved, source } = captured;

  await news.say(`Rewriting as ${style.label}…`);
  let usage: UsageInfo | undefined;
  try {
    usage = await host.usage();
  } catch (error) {
    // The backend applies its own limits; without the plan here the request is sent as it is.
    console.error("instant action: plan not known", error);
  }
  if (isLimitReached(usage)) {
    await news.say("Message limit reached", "Your plan's rewrites are used up. Upgrade in Settings for more.");
    return;
  }
  if (isTooLong(text, usage)) {
    await news.say("Character limit reached", `The selection is longer than your plan allows (${usage?.char_limit ?? 0} characters).`);
    return;
  }

  let rewrite: string | undefined;
  try {
    rewrite = (await host.generate({ message: text, fact_check: false, additional_context: "", ...style.request })).analysis
      ?.generatedText;
  } catch (error) {
    await news.say("No writing model could be reached", `Nothing was changed (${reasonOf(error)}).`);
    return;
  }
  if (!rewrite) {
    await news.say("The rewrite came back empty", "Nothing was changed.");
    return;
  }

  if (action.effect === "copy") {
    try {
      await host.writeClipboardText(rewrite);
      await news.say("Rewrite copied", `The ${style.name} rewrite is on the clipboard.`);
    } catch (error) {
      await news.say("The rewrite was not copied", reasonOf(error));
    }
    return;
  }

  const stillThere = source.pasteBack && (await host.captureSourceFocused(source.capture).catch(() => false));
  if (!stillThere) {
    await copyInstead(host, news, rewrite, "The window the text came from was closed or another window took the keyboard before the rewrite came.");
    return;
  }
  try {
    await host.pasteBack({ capture: source.capture, text: rewrite, restore: saved });
    await news.say(`Replaced with the ${style.name} rewrite — Ctrl+Z in the app undoes it`);
  } catch (error) {
    await copyInstead(host, news, rewrite, `It could not be typed: ${reasonOf(error)}.`);
  }
}

// One action at a time, whichever row's shortcut: a second press while one runs is refused.
export function createInstantRunner(
  host: InstantHost = hostInstant,
  turns: DesktopTurns = desktopTurns,
  timings: InstantTimings = defaultTimings,
): (index: number) => void {
  let running = false;
  return (index) => {
    const settings = useSettings.getState();
    const action = instantActionsOf(settings)[index];
    if (!action) return;
    if (running || turns.busy) {
      void host
        .notify(0, "An instant action is already running", "Wait for it to finish, then press again.")
        .catch((error: unknown) => console.error("instant action: notification not shown", error));
      return;
    }
    running = true;
    void turns
      .startCapture(() => runInstantAction(action, ownStylesOf(settings), host, timings))
      .catch((error: unknown) => console.error("instant action failed", error))
      .finally(() => {
        running = false;
      });
  };
}

export const startInstantAction: (index: number) => void = createInstantRunner();
