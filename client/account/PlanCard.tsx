import { ChevronRight } from "lucide-react";
import { useUsage, type UsageInfo } from "../api/backendClient";
import { Button } from "../ui/Button";
import { PulseBar } from "../ui/PulseBar";

// A count past the plan, or a plan of 0 messages, fills the bar; nothing draws outside it.
function usedShare(usage: UsageInfo | undefined): number {
  if (!usage) return 0;
  const share = (usage.used_messages / usage.message_limit) * 100;
  return Number.isNaN(share) ? 0 : Math.min(Math.max(share, 0), 100);
}

export function PlanCard({ onChangePlan }: { onChangePlan: () => void }) {
  const { data: usage, isError } = useUsage();
  const card = "flex flex-col gap-3 rounded-lg bg-primary/5 p-4 shadow-sm";

  if (!usage && !isError) {
    return (
      <div className={card} data-testid="plan-card" aria-busy="true">
        <div className="flex items-center justify-between">
          <span className="text-sm font-medium">Current Plan</span>
          <PulseBar className="h-6 w-24" />
        </div>
        <div className="flex items-center justify-between text-sm">
          <span className="text-muted-foreground">Messages used</span>
          <PulseBar className="h-4 w-24" />
        </div>
        <PulseBar className="h-2 w-full rounded-full" />
        <div className="flex justify-end">
          <PulseBar className="h-4 w-24" />
        </div>
      </div>
    );
  }

  // A failed read without any earlier result shows the card with its values left empty.
  return (
    <div className={card} data-testid="plan-card">
      <div className="flex items-center justify-between">
        <span className="text-sm font-medium">Current Plan</span>
        <span
          className="min-h-5 min-w-10 rounded-full bg-[#4f46e5] px-2.5 py-0.5 text-center text-xs font-semibold text-white"
          data-testid="plan-name"
        >
          {usage?.subscription_name}
        </span>
      </div>
      <div className="flex items-center justify-between text-sm">
        <span>Messages used</span>
        <span className="font-medium" data-testid="plan-used">
          {usage?.used_messages} / {usage?.message_limit}
        </span>
      </div>
      <div
        className="h-2 w-full overflow-hidden rounded-full bg-white dark:bg-[#57534e]"
        role="progressbar"
        aria-label="Messages used"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(usedShare(usage))}
      >
        <div className="h-full rounded-full bg-primary transition-[width] duration-150" style={{ width: `${usedShare(usage)}%` }} />
      </div>
      <div className="flex items-center justify-between gap-2">
        <span className="text-sm text-muted-foreground" data-testid="plan-characters">
          {usage?.char_limit} characters per message
        </span>
        <Button variant="link" size="sm" className="h-auto p-0 text-primary" onClick={onChangePlan}>
          Change Plan
          <ChevronRight aria-hidden="true" className="ml-1 size-4" />
        </Button>
      </div>
    </div>
  );
}
