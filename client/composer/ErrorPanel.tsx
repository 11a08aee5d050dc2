import { TriangleExclamationPoint } from "lucide-react";

export function ErrorPanel({ message }: { message: string | undefined }) {
  return (
    <div
      role="alert"
      className={
        "flex flex-col items-center gap-1 rounded-lg border border-red-200 bg-red-50 p-4 text-center " +
        "text-red-900 dark:border-red-900/60 dark:bg-red-950/40 dark:text-red-200"
      }
    >
      <TriangleExclamationPoint aria-hidden="true" className="size-8 text-red-600 dark:text-red-400" />
      <p className="font-bold">Could not generate response</p>
      <p className="text-sm">Please try again or contact support.</p>
      {message ? <p className="text-sm" data-testid="error-message">{message}</p> : null}
    </div>
  );
}
