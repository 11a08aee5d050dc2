import { useCallback, useEffect, useId, useState, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { fetchEngine } from "../api/backendClient";
import {
  chooseWritingModel,
  listModels,
  removeModelKey,
  saveModelKey,
  testModel,
  writingModel,
  type ModelChoice,
  type ModelKind,
  type ModelList,
  type TestOutcome,
  type WritingModelState,
} from "../host/writingModel";
import { BackHeader } from "../ui/BackHeader";
import { Button } from "../ui/Button";
import { formatModelSize, localSuggestions, ollamaAddress, sameAddress, servicePresets } from "./modelText";

const card = "flex flex-col gap-3 rounded-lg bg-primary/5 p-4 shadow-sm";
const inputClasses =
  "h-8 w-full min-w-0 rounded-md border border-stone-200 bg-background px-2 text-sm " +
  "placeholder:text-muted-foreground focus-visible:outline-hidden focus-visible:ring-2 " +
  "focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background dark:border-stone-800";

// Drawn by us rather than the engine: a native radio in the dark theme looks checked when it is not.
const radioClasses =
  "size-4 shrink-0 cursor-pointer appearance-none rounded-full border border-stone-400 bg-background " +
  "checked:border-[5px] checked:border-primary focus-visible:outline-hidden focus-visible:ring-2 " +
  "focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background dark:border-stone-500";

const kinds: { kind: ModelKind; title: string; summary: string }[] = [
  {
    kind: "builtin",
    title: "Built-in (offline)",
    summary: "Works without any model, but fixes tone only roughly; a model writes much better.",
  },
  { kind: "ollama", title: "Ollama on this computer", summary: "Models you have pulled with Ollama." },
  {
    kind: "local",
    title: "Local server (LM Studio, llama.cpp, …)",
    summary: "Any OpenAI-compatible server on this computer.",
  },
  {
    kind: "service",
    title: "OpenAI-compatible service",
    summary: "A provider of your choice, with your API key.",
  },
];

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

function Frame({ children }: { children: ReactNode }) {
  return (
    <div className="h-full overflow-y-auto" data-screen="writing-model">
      <div className="flex min-h-full flex-col gap-6 p-6">
        <BackHeader to="/settings" title="Writing model" />
        <main className="flex flex-col gap-4">{children}</main>
      </div>
    </div>
  );
}

/** What a server the app did not start rewrites with: its administrator decides. */
function ChosenByServer({ byHand }: { byHand: boolean }) {
  const engine = useQuery({ queryKey: ["engine"], queryFn: fetchEngine });
  return (
    <section className={card} data-testid="chosen-by-server">
      <h2 className="text-sm font-medium">Chosen by your server</h2>
      <p className="text-2xl font-bold" data-testid="server-model">
        {engine.data?.name ?? (engine.isError ? "Unknown" : "…")}
      </p>
      <p className="text-sm text-muted-foreground">
        {byHand
          ? "This computer's server was started by hand and keeps its own --llm-url and --llm-model. " +
            "What you choose here applies when Quorvel starts the server itself."
          : "The server you use decides which model rewrites for everyone who uses it."}
      </p>
    </section>
  );
}

function ModelPicker({
  list,
  model,
  onModel,
  label,
}: {
  list: ModelList | null;
  model: string;
  onModel: (name: string) => void;
  label: string;
}) {
  const typedId = useId();
  if (list && list.models.length > 0) {
    return (
      <fieldset className="flex flex-col gap-1" data-testid="model-list">
        <legend className="mb-1 text-sm font-medium">{label}</legend>
        {list.models.map((entry) => (
          <label key={entry.name} className="flex items-center justify-between gap-2 text-sm">
            <span className="flex min-w-0 items-center gap-2">
              <input
                type="radio"
                className={radioClasses}
                name="model"
                value={entry.name}
                checked={model === entry.name}
                onChange={() => onModel(entry.name)}
              />
              <span className="truncate">{entry.name}</span>
            </span>
            <span className="shrink-0 text-xs text-muted-foreground">{formatModelSize(entry.size)}</span>
          </label>
        ))}
      </fieldset>
    );
  }
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={typedId} className="text-sm font-medium">
        {label}
      </label>
      <input
        id={typedId}
        className={inputClasses}
        value={model}
        placeholder="the model's name"
        spellCheck={false}
        onChange={(event) => onModel(event.target.value)}
      />
    </div>
  );
}

function Problem({ list }: { list: ModelList | null }) {
  if (!list?.problem) return null;
  return (
    <p className="text-sm text-red-600 dark:text-red-400" role="status" data-testid="model-problem">
      {list.problem}
    </p>
  );
}

function KeyField({
  state,
  base,
  onState,
}: {
  state: WritingModelState;
  base: string;
  onState: (state: WritingModelState) => void;
}) {
  const keyId = useId();
  const [key, setKey] = useState("");
  const [replacing, setReplacing] = useState(false);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState("");
  const run = (action: Promise<WritingModelState>) => {
    setBusy(true);
    setProblem("");
    action
      .then((next) => {
        onState(next);
        setKey("");
        setReplacing(false);
      })
      .catch((error: unknown) => setProblem(message(error)))
      .finally(() => setBusy(false));
  };

  const savedHere = sameAddress(state.keyBaseUrl, base);
  if (savedHere && !replacing) {
    return (
      <div className="flex items-center justify-between gap-2" data-testid="key-saved">
        <span className="text-sm font-medium">{state.keySessionOnly ? "Key kept for this session" : "Key saved"}</span>
        <span className="flex gap-2">
          <Button variant="outline" size="sm" className="h-8 text-xs" onClick={() => setReplacing(true)}>
            Replace
          </Button>
          <Button variant="outline" size="sm" className="h-8 text-xs" loading={busy} onClick={() => run(removeModelKey())}>
            Remove
          </Button>
        </span>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={keyId} className="text-sm font-medium">
        API key
      </label>
      <div className="flex gap-2">
        <input
          id={keyId}
          type="password"
          autoComplete="off"
          className={inputClasses}
          value={key}
          onChange={(event) => setKey(event.target.value)}
        />
        <Button
          variant="outline"
          size="sm"
          className="h-8 shrink-0 text-xs"
          disabled={key.trim() === ""}
          loading={busy}
          onClick={() => run(saveModelKey(key.trim(), base, !state.keyringAnswers))}
        >
          {state.keyringAnswers ? "Save key" : "Keep for this session"}
        </Button>
      </div>
      {state.keyBaseUrl !== null && !savedHere && (
        <p className="text-xs text-muted-foreground" data-testid="key-elsewhere">
          The saved key is for {state.keyBaseUrl} and is sent nowhere else; saving one here replaces it.
        </p>
      )}
      <p className="text-xs text-muted-foreground">
        {state.keyringAnswers
          ? "Kept in your desktop's keyring, never in Quorvel's files."
          : "No keyring answers on this desktop (no Secret Service), so the key can be kept for this session only."}
      </p>
      {problem && <p className="text-xs text-red-600 dark:text-red-400">{problem}</p>}
    </div>
  );
}

function initialBase(state: WritingModelState, kind: ModelKind): string {
  if (state.choice.kind === kind && state.choice.baseUrl) return state.choice.baseUrl;
  if (kind === "ollama") return ollamaAddress;
  if (kind === "local") return localSuggestions[0]?.url ?? "";
  if (kind === "service") return servicePresets[0]?.url ?? "";
  return "";
}

function ModelForm({ state, onState }: { state: WritingModelState; onState: (state: WritingModelState) => void }) {
  const [kind, setKind] = useState<ModelKind>(state.choice.kind);
  const [base, setBase] = useState(() => initialBase(state, state.choice.kind));
  const [model, setModel] = useState(state.choice.model);
  const [list, setList] = useState<ModelList | null>(null);
  const [listing, setListing] = useState(false);
  const [outcome, setOutcome] = useState<TestOutcome | null>(null);
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState("");
  const baseId = useId();

  const find = useCallback((which: ModelKind, where: string) => {
    if (which === "builtin") return;
    setListing(true);
    listModels(which, where)
      .then(setList)
      .catch((error: unknown) => setList({ reachable: false, models: [], problem: message(error) }))
      .finally(() => setListing(false));
  }, []);

  // Ollama and a local server are asked at once; a service is asked once its key is there.
  const asksAtOnce = (which: ModelKind) => which === "ollama" || which === "local";
  useEffect(() => {
    const { kind: saved, baseUrl } = state.choice;
    if (!asksAtOnce(saved)) return;
    let current = true;
    listModels(saved, baseUrl)
      .then((found) => current && setList(found))
      .catch((error: unknown) => current && setList({ reachable: false, models: [], problem: message(error) }));
    return () => {
      current = false;
    };
    // Only the saved choice, once: later lists come from picking a kind or "Find models".
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const pick = (next: ModelKind) => {
    const nextBase = initialBase(state, next);
    setKind(next);
    setBase(nextBase);
    setModel(state.choice.kind === next ? state.choice.model : "");
    setList(null);
    setOutcome(null);
    setSaved("");
    if (asksAtOnce(next)) find(next, nextBase);
  };

  const choice: ModelChoice = { kind, baseUrl: kind === "builtin" ? "" : base, model: kind === "builtin" ? "" : model };
  const complete = kind === "builtin" || (base.trim() !== "" && model.trim() !== "");
  const unchanged =
    choice.kind === state.choice.kind && choice.baseUrl === state.choice.baseUrl && choice.model === state.choice.model;

  const test = () => {
    setTesting(true);
    setOutcome(null);
    testModel(choice)
      .then(setOutcome)
      .catch((error: unknown) => setOutcome({ ok: false, text: message(error) }))
      .finally(() => setTesting(false));
  };
  const save = () => {
    setSaving(true);
    setSaved("");
    chooseWritingModel(choice)
      .then((next) => {
        onState(next);
        setSaved(kind === "builtin" ? "Rewrites now use the built-in engine" : `Rewrites now use ${model}`);
      })
      .catch((error: unknown) => setSaved(message(error)))
      .finally(() => setSaving(false));
  };

  return (
    <>
      <fieldset className="flex flex-col gap-3">
        <legend className="sr-only">Which model rewrites</legend>
        {kinds.map((entry) => {
          const chosen = entry.kind === kind;
          return (
            <section key={entry.kind} className={card} data-choice={entry.kind} data-chosen={chosen}>
              <label className="flex cursor-pointer items-start gap-3">
                <input
                  type="radio"
                  name="kind"
                  className={`${radioClasses} mt-0.5`}
                  checked={chosen}
                  onChange={() => pick(entry.kind)}
                />
                <span className="flex flex-col gap-1">
                  <span className="text-sm font-medium">{entry.title}</span>
                  <span className="text-xs text-muted-foreground">{entry.summary}</span>
                </span>
              </label>
              {chosen && entry.kind !== "builtin" && (
                <div className="flex flex-col gap-3 pl-6">
                  <div className="flex flex-col gap-1">
                    <label htmlFor={baseId} className="text-sm font-medium">
                      {entry.kind === "ollama" ? "Address" : "Base URL"}
                    </label>
                    <div className="flex gap-2">
                      <input
                        id={baseId}
                        className={inputClasses}
                        value={base}
                        spellCheck={false}
                        onChange={(event) => setBase(event.target.value)}
                      />
                      <Button
                        variant="outline"
                        size="sm"
                        className="h-8 shrink-0 text-xs"
                        loading={listing}
                        onClick={() => find(kind, base)}
                      >
                        {entry.kind === "ollama" ? "Detect" : "Find models"}
                      </Button>
                    </div>
                    {entry.kind !== "ollama" && (
                      <div className="flex flex-wrap gap-x-3 gap-y-1">
                        {(entry.kind === "local" ? localSuggestions : servicePresets).map((suggestion) => (
                          <Button
                            key={suggestion.url}
                            variant="link"
                            className="h-auto p-0 text-xs"
                            onClick={() => {
                              setBase(suggestion.url);
                              setList(null);
                            }}
                          >
                            {suggestion.label}
                          </Button>
                        ))}
                      </div>
                    )}
                  </div>
                  {entry.kind === "service" && <KeyField state={state} base={base} onState={onState} />}
                  {kind === "ollama" && list?.reachable && list.version && (
                    <p className="text-sm" data-testid="ollama-found">
                      Ollama {list.version} is running
                    </p>
                  )}
                  <Problem list={list} />
                  <ModelPicker list={list} model={model} onModel={setModel} label="Model" />
                </div>
              )}
            </section>
          );
        })}
      </fieldset>

      {/* Kept in view however long the chosen card grows. */}
      <div
        className={
          "sticky bottom-0 -mx-6 -mb-6 flex flex-col gap-2 border-t border-stone-200 bg-background px-6 py-4 " +
          "dark:border-stone-800"
        }
      >
        <div className="flex gap-4">
          <Button variant="outline" className="flex-1" disabled={!complete} loading={testing} onClick={test}>
            Test
          </Button>
          <Button className="flex-1" disabled={!complete || unchanged} loading={saving} onClick={save}>
            Use this model
          </Button>
        </div>
        {outcome && (
          <p
            role="status"
            data-testid="test-outcome"
            className={outcome.ok ? "text-sm text-green-700 dark:text-green-400" : "text-sm text-red-600 dark:text-red-400"}
          >
            {outcome.text}
          </p>
        )}
        {saved && (
          <p role="status" data-testid="model-saved" className="text-sm text-muted-foreground">
            {saved}
          </p>
        )}
      </div>
    </>
  );
}

export function WritingModelScreen() {
  const [state, setState] = useState<WritingModelState | null>(null);
  const [problem, setProblem] = useState("");
  useEffect(() => {
    let current = true;
    writingModel()
      .then((read) => current && setState(read))
      .catch((error: unknown) => current && setProblem(message(error)));
    return () => {
      current = false;
    };
  }, []);

  if (problem) return <Frame>{<p className="text-sm text-red-600 dark:text-red-400">{problem}</p>}</Frame>;
  if (!state) return <Frame>{null}</Frame>;
  if (state.server !== "own")
    return (
      <Frame>
        <ChosenByServer byHand={state.server === "byHand"} />
      </Frame>
    );
  return (
    <Frame>
      <ModelForm state={state} onState={setState} />
    </Frame>
  );
}
