import { useEffect, useId, useState } from "react";
import * as Switch from "@radix-ui/react-switch";
import { Power } from "lucide-react";
import { setStartsAtLogin, startsAtLogin } from "../host/autostart";
import { toast } from "../ui/toastStore";

/** The settings row that has the desktop start Quorvel in the background when the user logs in. */
export function StartAtLoginField() {
  // Null until the host has said: the switch never shows a state it has not read.
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [saving, setSaving] = useState(false);
  const labelId = useId();

  useEffect(() => {
    let current = true;
    startsAtLogin()
      .then((state) => current && setEnabled(state))
      .catch((error: unknown) => {
        console.error("cannot read the start at login", error);
        if (current) setEnabled(false);
      });
    return () => {
      current = false;
    };
  }, []);

  const change = (next: boolean) => {
    setSaving(true);
    setStartsAtLogin(next)
      .then(setEnabled)
      .catch((error: unknown) => {
        console.error("cannot change the start at login", error);
        toast({ title: "Start at login could not be changed", description: error instanceof Error ? error.message : String(error), variant: "destructive" });
      })
      .finally(() => setSaving(false));
  };

  return (
    <div className="flex items-center justify-between">
      <div className="flex items-center gap-2">
        <Power aria-hidden="true" size={16} className="text-muted-foreground" />
        <span id={labelId} className="text-sm font-medium">
          Start at login
        </span>
      </div>
      <Switch.Root
        aria-labelledby={labelId}
        checked={enabled ?? false}
        disabled={enabled === null || saving}
        onCheckedChange={change}
        className={
          "relative inline-flex h-6 w-11 shrink-0 cursor-pointer items-center rounded-full border-2 " +
          "border-transparent bg-stone-200 transition-colors data-[state=checked]:bg-green-600 " +
          "focus-visible:outline-hidden focus-visible:ring-2 focus-visible:ring-ring " +
          "focus-visible:ring-offset-2 focus-visible:ring-offset-background disabled:cursor-default " +
          "disabled:opacity-50 dark:bg-stone-700"
        }
      >
        <Switch.Thumb
          className={
            "pointer-events-none block size-5 rounded-full bg-white shadow-sm transition-transform " +
            "data-[state=checked]:translate-x-5 data-[state=unchecked]:translate-x-0"
          }
        />
      </Switch.Root>
    </div>
  );
}
