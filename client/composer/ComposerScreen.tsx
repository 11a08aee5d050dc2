import { Suspense, useEffect, useState, type ChangeEvent, type FormEvent, type KeyboardEvent } from "react";
import * as Switch from "@radix-ui/react-switch";
import { WandSparkles } from "lucide-react";
import { useUsage, type WordImprovement } from "../api/backendClient";
import { ownStylesOf } from "../storedSettings/record";
import { useSettings } from "../storedSettings/settingsStore";
import { AppHeader } from "../ui/AppHeader";
import { Button } from "../ui/Button";
import { deferred } from "../ui/deferred";
import { startCapture } from "./capture/captureSelection";
import { useShortcutRegistration } from "./capture/useShortcutRegistration";
import { CharacterRing } from "./CharacterRing";
import { ContextControl } from "./ContextControl";
import { ErrorPanel } from "./ErrorPanel";
import { acceptsEdit, canSubmit, isLimitReached, isTooLong } from "./limits";
import { LimitPanel } from "./LimitPanel";
import { PasteBackControl } from "./pasteBack/PasteBackControl";
import { useRewriteTracking } from "./pasteBack/pasteBackStore";
import { ResponseCard } from "./ResponseCard";
import { StyleMenu, StylePicker } from "./StylePicker";
import { useRewrite } from "./useRewrite";

// The analysis (and its hover cards) is shown only on request: it loads once the composer is
// drawn, so it is there by the time anyone asks for it.
const AnalysisView = deferred(() => import("./AnalysisView").then((module) => module.AnalysisView));

const noWords: readonly WordImprovement[] = [];

export function ComposerScreen() {
  const settings = useSettings();
  const usage = useUsage().data;
  const [notHelpful, setNotHelpful] = useState(false);
  const [analysisShown, setAnalysisShown] = useState(false);
  const rewrite = useRewrite({ onAnswer: () => setNotHelpful(false) });

  useShortcutRegistration(settings.shortcut, startCapture);
  useRewriteTracking(rewrite.status);
  useEffect(() => {
    for (const part of [StyleMenu, AnalysisView]) {
      part.load().catch((error: unknown) => console.error("could not load a part of the composer", error));
    }
  }, []);

  const message = settings.message;
  const tooLong = isTooLong(message, usage);
  const stored = settings.previousMessageData;
  const ownAnalysis = rewrite.result?.analysis;
  const analysis = ownAnalysis ?? stored?.analysis;
  // The rewrite as it is being written, or as far as it got before it was stopped.
  const writing =
    (rewrite.status === "streaming" || rewrite.status === "stopped") && rewrite.written !== "" ? rewrite.status : undefined;
  const resultOnView =
    writing !== undefined ||
    (rewrite.status === "success" && typeof ownAnalysis?.generatedText === "string" && ownAnalysis.generatedText !== "") ||
    stored?.analysis !== undefined;

  const edit = (event: ChangeEvent<HTMLTextAreaElement>) => {
    // A refused edit leaves the setting as it was, and the editor shows it again.
    if (acceptsEdit(event.target.value, message, usage)) settings.setMessage(event.target.value);
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (canSubmit(message, usage) && rewrite.status !== "pending") rewrite.start();
  };
  const stopOnEscape = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape" && rewrite.status === "streaming") rewrite.stop();
  };

  return (
    <div className="flex h-full flex-col" data-screen="composer" onKeyDown={stopOnEscape}>
      <AppHeader />
      <main className="flex-1 overflow-y-auto px-4 pb-4">
        <div className="mx-auto flex w-full max-w-md flex-col gap-3">
          <form className="flex flex-col gap-3" onSubmit={submit}>
            <div className="flex items-center justify-between gap-2">
              <StylePicker
                value={settings.style}
                onChange={settings.setStyle}
                ownStyles={ownStylesOf(settings)}
                ownStyleId={settings.ownStyleId}
                onChooseOwn={settings.chooseOwnStyle}
                onSaveOwn={settings.saveOwnStyle}
                onDeleteOwn={settings.deleteOwnStyle}
              />
              <label className="flex items-center gap-2 text-sm font-medium">
                Fact check
                <Switch.Root
                  checked={settings.factCheck}
                  onCheckedChange={settings.setFactCheck}
                  className={
                    "relative inline-flex h-6 w-11 shrink-0 cursor-pointer items-center rounded-full border-2 " +
                    "border-transparent bg-stone-200 transition-colors data-[state=checked]:bg-green-600 " +
                    "focus-visible:outline-hidden focus-visible:ring-2 focus-visible:ring-ring " +
                    "focus-visible:ring-offset-2 focus-visible:ring-offset-background dark:bg-stone-700"
                  }
                >
                  <Switch.Thumb
                    className={
                      "pointer-events-none block size-5 rounded-full bg-white shadow-sm transition-transform " +
                      "data-[state=checked]:translate-x-5 data-[state=unchecked]:translate-x-0"
                    }
                  />
                </Switch.Root>
              </label>
            </div>
            <div className="relative">
              <textarea
                aria-label="Message"
                placeholder="Please input your text here"
                value={message}
                onChange={edit}
                className={
                  "block h-32 w-full resize-none rounded-md border border-stone-200 bg-background px-3 py-2 pb-8 " +
                  "text-sm placeholder:text-muted-foreground focus-visible:outline-hidden focus-visible:ring-2 " +
                  "focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background " +
                  "dark:border-stone-800"
                }
              />
              <div className="pointer-events-none absolute right-2 bottom-2">
                <CharacterRing length={message.length} usage={usage} />
              </div>
            </div>
            {isLimitReached(usage) ? (
              <LimitPanel />
            ) : (
              <>
                <ContextControl value={settings.additionalContext} onChange={settings.setAdditionalContext} />
                <Button type="submit" className="w-full" disabled={!canSubmit(message, usage)} loading={rewrite.status === "pending"}>
                  {tooLong ? (
                    "Text too long"
                  ) : (
                    <>
                      {rewrite.status === "pending" ? null : <WandSparkles aria-hidden="true" className="mr-2 size-4" />}
                      Generate
                    </>
                  )}
                </Button>
              </>
            )}
          </form>
          {resultOnView ? (
            <>
              <ResponseCard
                text={writing ? rewrite.written : analysis?.generatedText}
                writing={writing}
                onStop={rewrite.stop}
                notHelpful={notHelpful}
                analysisShown={analysisShown}
                feedback={settings.feedback ?? ""}
                onCopiedClick={() => settings.setPreviousMessageData(undefined)}
                onToggleAnalysis={() => setAnalysisShown((shown) => !shown)}
                onNotHelpful={() => setNotHelpful(true)}
                onFeedbackChange={settings.setFeedback}
                onSubmitFeedback={rewrite.start}
                message={message}
                words={Array.isArray(analysis?.words) ? analysis.words : noWords}
                pasteBack={(text) => <PasteBackControl text={text || undefined} message={message} />}
              />
              {analysisShown && !writing ? (
                <Suspense fallback={null}>
                  <AnalysisView.View message={message} analysis={analysis} />
                </Suspense>
              ) : null}
            </>
          ) : rewrite.status === "success" || rewrite.status === "error" ? (
            <ErrorPanel message={rewrite.error?.message} />
          ) : null}
        </div>
      </main>
    </div>
  );
}
