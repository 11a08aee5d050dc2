import { useEffect, useId, useRef, type KeyboardEvent } from "react";
import { Keyboard } from "lucide-react";
import { buildSettings, type DesktopPlatform } from "../api/buildSettings";
import { captureCommand, useGlobalShortcutSupport } from "../host/shortcuts";
import { symbolsToAccelerator } from "../storedSettings/accelerator";
import { useSettings } from "../storedSettings/settingsStore";
import { Button } from "../ui/Button";
import { defaultShortcut, isUsableGlobalShortcut, shortcutForDisplay, shortcutFromKeyPress } from "./shortcutKeys";

const inputClasses =
  "h-8 w-32 rounded-md border border-stone-200 bg-background px-2 text-sm caret-transparent " +
  "placeholder:text-muted-foreground focus-visible:outline-hidden focus-visible:ring-2 " +
  "focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background dark:border-stone-800";

interface Recording {
  active: boolean;
  // The shortcut the field held when it took the focus.
  previous: string;
}

// Leaving the field with nothing usable recorded would drop the global shortcut until the user came back.
function finishRecording(recording: Recording): void {
  if (!recording.active) return;
  recording.active = false;
  const { shortcut, setShortcut } = useSettings.getState();
  if (!isUsableGlobalShortcut(shortcut)) setShortcut(recording.previous);
}

export interface ShortcutFieldProps {
  platform?: DesktopPlatform;
}

/** The settings row that records the global shortcut from the keys the user presses. */
export function ShortcutField({ platform = buildSettings.platform }: ShortcutFieldProps) {
  const shortcut = useSettings((state) => state.shortcut);
  const setShortcut = useSettings((state) => state.setShortcut);
  const shortcutsMissing = useGlobalShortcutSupport((state) => state.missing);
  const fieldId = useId();
  const hintId = useId();
  const recordingRef = useRef<Recording>({ active: false, previous: "" });

  // Leaving the screen while recording counts as leaving the field.
  useEffect(() => {
    const recording = recordingRef.current;
    return () => finishRecording(recording);
  }, []);

  const startRecording = () => {
    const recording = recordingRef.current;
    if (!recording.active) {
      recording.active = true;
      recording.previous = useSettings.getState().shortcut;
    }
    setShortcut("");
  };

  const recordKey = (event: KeyboardEvent<HTMLInputElement>) => {
    // The keys belong to the shortcut: nothing is typed and Tab does not leave the field.
    event.preventDefault();
    if (event.key === "Escape") {
      const recording = recordingRef.current;
      recording.active = false;
      setShortcut(platform === "macos" ? symbolsToAccelerator(recording.previous) : recording.previous);
      event.currentTarget.blur();
      return;
    }
    const next = shortcutFromKeyPress(event, platform);
    if (next !== null) setShortcut(next);
  };

  return (
    <div>
      <div className="flex items-center justify-between">
        <div className="flex items-center gap-2">
          <Keyboard aria-hidden="true" size={16} className="text-muted-foreground" />
          <label htmlFor={fieldId} className="text-sm font-medium">
            Keyboard Shortcut
          </label>
        </div>
        <div className="flex items-center gap-2">
          <input
            id={fieldId}
            type="text"
            readOnly
            autoComplete="off"
            spellCheck={false}
            placeholder="Press keys..."
            value={shortcutForDisplay(shortcut, platform)}
            className={inputClasses}
            aria-describedby={shortcutsMissing ? hintId : undefined}
            onFocus={startRecording}
            onBlur={() => finishRecording(recordingRef.current)}
            onKeyDown={recordKey}
          />
          <Button
            type="button"
            variant="outline"
            size="sm"
            className="h-8 text-xs"
            onClick={() => setShortcut(defaultShortcut)}
          >
            Reset
          </Button>
        </div>
      </div>
      {shortcutsMissing && (
        <p id={hintId} className="mt-1 text-xs text-muted-foreground">
          This desktop has no global shortcuts for apps: bind <code>{captureCommand}</code> to a key in its keyboard
          settings.
        </p>
      )}
    </div>
  );
}
