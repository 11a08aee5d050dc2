import { ChevronRight } from "lucide-react";
import type { ReactNode } from "react";
import { Link } from "react-router";
import { useAnalytics } from "../api/backendClient";
import { PulseBar } from "../ui/PulseBar";
import { formatTokens } from "./formatTokens";

function TotalCard({ title, value, icon }: { title: string; value: string | undefined; icon?: ReactNode }) {
  return (
    <div className="flex h-full flex-col gap-1 rounded-lg bg-primary/5 p-4 shadow-sm">
      <span className="flex items-center justify-between text-sm font-medium">
        {title}
        {icon}
      </span>
      {value === undefined ? <PulseBar className="h-8 w-16" /> : <span className="text-2xl font-bold">{value}</span>}
    </div>
  );
}

// Without a result (still loading, or failed) the placeholders stay. The message count leads to
// the history itself.
export function HistoryTotals() {
  const totals = useAnalytics().data;
  return (
    <div className="grid grid-cols-2 gap-4" data-testid="history-totals">
      <Link
        to="/history"
        className={
          "group rounded-lg hover:bg-primary/5 focus-visible:outline-hidden focus-visible:ring-2 focus-visible:ring-ring " +
          "focus-visible:ring-offset-2 focus-visible:ring-offset-background"
        }
      >
        <TotalCard
          title="Total Messages"
          value={totals ? String(totals.totalMessages) : undefined}
          icon={<ChevronRight aria-hidden="true" className="size-4 text-muted-foreground group-hover:text-foreground" />}
        />
      </Link>
      <TotalCard title="Total Tokens" value={totals ? formatTokens(totals.totalTokensUsed) : undefined} />
    </div>
  );
}
