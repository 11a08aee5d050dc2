import { useId, useRef, useState, type KeyboardEvent } from "react";
import { Trash2, Zap } from "lucide-react";
import { create } from "zustand";
import { buildSettings, type DesktopPlatform } from "../api/buildSettings";
import { styleOptions } from "../api/builtInStyles";
import { instantActionsOf, maxInstantActions, ownStylesOf } from "../storedSettings/record";
import { useSettings } from "../storedSettings/settingsStore";
import type { InstantAction } from "../storedSettings/types";
import { Button } from "../ui/Button";
import { isUsableGlobalShortcut, shortcutForDisplay, shortcutFromKeyPress } from "./shortcutKeys";

// What the desktop said when a row's shortcut could not be registered, by shortcut.
export const useInstantRefusals = create<Record<string, string>>(() => ({}));

const fieldClasses =
  "h-8 rounded-md border border-stone-200 bg-background px-2 text-sm focus-visible:outline-hidden " +
  "focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background " +
  "dark:border-stone-800";

// The same keys, whatever the order or spelling of the modifiers.
const keysOf = (shortcut: string) => {
  const pieces = shortcutForDisplay(shortcut, "linux").toLowerCase().split("+");
  const key = pieces.pop() ?? "";
  return [...pieces.sort(), key].join("+");
};
const sameShortcut = (a: string, b: string) => keysOf(a) === keysOf(b);

/** Why the row's shortcut cannot be used, or null. Rows without a shortcut yet have nothing to say. */
export function shortcutConflict(actions: readonly InstantAction[], index: number, mainShortcut: string): string | null {
  const shortcut = actions[index]?.shortcut ?? "";
  if (shortcut === "") return null;
  if (!isUsableGlobalShortcut(shortcut)) return "A shortcut needs a modifier key.";
  if (sameShortcut(shortcut, mainShortcut)) return "This is the main shortcut.";
  const other = actions.findIndex((action, at) => at !== index && sameShortcut(action.shortcut, shortcut));
  if (other !== -1 && other < index) return `Action ${other + 1} has this shortcut.`;
  return null;
}

interface RowProps {
  index: number;
  action: InstantAction;
  conflict: string | null;
  platform: DesktopPlatform;
  onChange: (action: InstantAction) => void;
  onRemove: () => void;
}

function InstantActionRow({ index, action, conflict, platform, onChange, onRemove }: RowProps) {
  const storedOwn = useSettings((state) => state.ownStyles);
  const ownStyles = ownStylesOf({ ownStyles: storedOwn });
  const refusal = useInstantRefusals((state) => (action.shortcut ? state[action.shortcut] : undefined));
  const [recording, setRecording] = useState(false);
  const previous = useRef("");
  const hintId = useId();
  const problem = conflict ?? refusal ?? null;

  const recordKey = (event: KeyboardEvent<HTMLInputElement>) => {
    event.preventDefault();
    if (event.key === "Escape") {
      onChange({ ...action, shortcut: previous.current });
      event.currentTarget.blur();
      return;
    }
    const next = shortcutFromKeyPress(event, platform);
    if (next !== null) onChange({ ...action, shortcut: next });
  };

  return (
    <li className="flex flex-col gap-1" data-instant-action={index + 1}>
      <div className="flex items-center gap-2">
        <input
          type="text"
          readOnly
          autoComplete="off"
          spellCheck={false}
          aria-label={`Shortcut of action ${index + 1}`}
          aria-describedby={problem ? hintId : undefined}
          aria-invalid={problem ? true : undefined}
          placeholder="Press keys..."
          value={recording && action.shortcut === "" ? "" : shortcutForDisplay(action.shortcut, platform)}
          className={`${fieldClasses} w-28 caret-transparent placeholder:text-muted-foreground`}
          onFocus={() => {
            previous.current = action.shortcut;
            setRecording(true);
            onChange({ ...action, shortcut: "" });
          }}
          onBlur={() => {
            setRecording(false);
            // Leaving with nothing usable keeps the shortcut the row had.
            const current = instantActionsOf(useSettings.getState())[index];
            if (current && !isUsableGlobalShortcut(current.shortcut)) onChange({ ...current, shortcut: previous.current });
          }}
          onKeyDown={recordKey}
        />
        <select
          aria-label={`Style of action ${index + 1}`}
          value={action.style}
          className={`${fieldClasses} min-w-0 flex-1`}
          onChange={(event) => onChange({ ...action, style: event.target.value })}
        >
          {styleOptions.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
          {ownStyles.map((own) => (
            <option key={own.id} value={own.id}>
              {own.emoji ? `${own.emoji} ${own.name}` : own.name}
            </option>
          ))}
        </select>
        <Button
          type="button"
          variant="outline"
          size="sm"
          className="h-8 px-2"
          aria-label={`Remove action ${index + 1}`}
          onClick={onRemove}
        >
          <Trash2 aria-hidden="true" className="size-4" />
        </Button>
      </div>
      <select
        aria-label={`What action ${index + 1} does`}
        value={action.effect}
        className={`${fieldClasses} w-full`}
        onChange={(event) => onChange({ ...action, effect: event.target.value === "copy" ? "copy" : "replace" })}
      >
        <option value="replace">Replace the selection</option>
        <option value="copy">Copy the rewrite</option>
      </select>
      {problem && (
        <p id={hintId} className="text-xs text-red-600 dark:text-red-400">
          {problem}
        </p>
      )}
    </li>
  );
}

export interface InstantActionsFieldProps {
  platform?: DesktopPlatform;
}

/** Shortcuts of their own that rewrite the selection where it is, each in one style. */
export function InstantActionsField({ platform = buildSettings.platform }: InstantActionsFieldProps) {
  const stored = useSettings((state) => state.instantActions);
  const actions = instantActionsOf({ instantActions: stored });
  const mainShortcut = useSettings((state) => state.shortcut);
  const setInstantActions = useSettings((state) => state.setInstantActions);
  const headingId = useId();

  const change = (index: number, action: InstantAction) => {
    const current = instantActionsOf(useSettings.getState());
    setInstantActions(current.map((old, at) => (at === index ? action : old)));
  };
  const remove = (index: number) =>
    setInstantActions(instantActionsOf(useSettings.getState()).filter((_, at) => at !== index));
  const add = () =>
    setInstantActions([...instantActionsOf(useSettings.getState()), { shortcut: "", style: "professional", effect: "replace" }]);

  return (
    <section aria-labelledby={headingId} className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <div className="flex items-center gap-2">
          <Zap aria-hidden="true" size={16} className="text-muted-foreground" />
          <h2 id={headingId} className="text-sm font-medium">
            Instant actions
          </h2>
        </div>
        <Button
          type="button"
          variant="outline"
          size="sm"
          className="h-8 text-xs"
          disabled={actions.length >= maxInstantActions}
          onClick={add}
        >
          Add
        </Button>
      </div>
      {actions.length === 0 ? (
        <p className="text-xs text-muted-foreground">
          A shortcut that rewrites the selected text in any app, without opening Quorvel.
        </p>
      ) : (
        <ol className="flex flex-col gap-3">
          {actions.map((action, index) => (
            <InstantActionRow
              // Rows have no identity of their own; their place is what the shortcut runs.
              key={index}
              index={index}
              action={action}
              conflict={shortcutConflict(actions, index, mainShortcut)}
              platform={platform}
              onChange={(next) => change(index, next)}
              onRemove={() => remove(index)}
            />
          ))}
        </ol>
      )}
    </section>
  );
}
