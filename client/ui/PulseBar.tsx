import { cn } from "./cn";

// Stands in for a value still on its way; Tailwind's pulse fades to half and back every 2 s.
export function PulseBar({ className }: { className: string }) {
  return <div aria-hidden="true" data-testid="pulse-bar" className={cn("animate-pulse rounded-md bg-muted", className)} />;
}
