import { useUsage } from "../../api/backendClient";
import { AppHeader } from "../AppHeader";

// Placeholder for the composer until it is built: the header and the plan it will show.
export function ComposerPlaceholder() {
  const usage = useUsage();
  return (
    <div className="flex h-full flex-col" data-screen="composer">
      <AppHeader />
      <main className="flex flex-1 flex-col items-center justify-center gap-2 px-8 text-center">
        {usage.data ? (
          <p data-testid="usage">
            {usage.data.subscription_name} plan: {usage.data.used_messages} of {usage.data.message_limit} messages
            used, up to {usage.data.char_limit} characters each
          </p>
        ) : (
          <p className="text-sm text-muted-foreground">Loading your plan…</p>
        )}
      </main>
    </div>
  );
}
