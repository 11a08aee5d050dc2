import { BadgeExclamationPoint, Crown } from "lucide-react";
import { buildSettings } from "../api/buildSettings";
import { openUrl } from "../host/window";
import { Button } from "../ui/Button";

// The plan page of the product site, the same one the settings screen offers for a change of plan.
const planPage = `${buildSettings.siteUrl}/settings`;

export function LimitPanel() {
  return (
    <div className="flex flex-col items-center gap-1 py-2 text-center" data-testid="limit-panel">
      <BadgeExclamationPoint aria-hidden="true" className="size-10 text-amber-500" />
      <p className="mt-1 font-bold">You have reached your message limit.</p>
      <p className="text-sm text-muted-foreground">Upgrade to continue.</p>
      <Button
        type="button"
        className="mt-2 w-full gap-2"
        onClick={() => void openUrl(planPage).catch((error: unknown) => console.error("could not open the plan page", error))}
      >
        <Crown aria-hidden="true" className="size-4" />
        Upgrade
      </Button>
    </div>
  );
}
