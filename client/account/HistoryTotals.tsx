import { useAnalytics } from "../api/backendClient";
import { formatTokens } from "./formatTokens";
import { PulseBar } from "./PulseBar";

function TotalCard({ title, value }: { title: string; value: string | undefined }) {
  return (
    <div className="flex flex-col gap-1 rounded-lg bg-primary/5 p-4 shadow-sm">
      <span className="text-sm font-medium">{title}</span>
      {value === undefined ? <PulseBar className="h-8 w-16" /> : <span className="text-2xl font-bold">{value}</span>}
    </div>
  );
}

// Without a result (still loading, or failed) the placeholders stay.
export function HistoryTotals() {
  const totals = useAnalytics().data;
  return (
    <div className="grid grid-cols-2 gap-4" data-testid="history-totals">
      <TotalCard title="Total Messages" value={totals ? String(totals.totalMessages) : undefined} />
      <TotalCard title="Total Tokens" value={totals ? formatTokens(totals.totalTokensUsed) : undefined} />
    </div>
  );
}
