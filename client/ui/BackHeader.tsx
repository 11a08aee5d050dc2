import { ChevronLeft } from "lucide-react";
import { Link } from "react-router";

export interface BackHeaderProps {
  // Where "Back" leads.
  to: string;
  title: string;
}

// A screen's title with the way back to the screen it was opened from.
export function BackHeader({ to, title }: BackHeaderProps) {
  return (
    <header className="flex items-center justify-between">
      <Link
        to={to}
        className={
          "flex items-center rounded-sm text-sm hover:underline focus-visible:outline-hidden focus-visible:ring-2 " +
          "focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background"
        }
      >
        <ChevronLeft aria-hidden="true" className="size-4" /> Back
      </Link>
      <h1 className="text-xl font-bold">{title}</h1>
    </header>
  );
}
