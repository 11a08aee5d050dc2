import { QueryClient } from "@tanstack/react-query";

// TanStack Query's defaults are exactly our cache policy, so nothing is set here: results are
// stale at once and fetched again on mount, on the window becoming visible and on reconnect;
// failed queries are retried 3 times after 1, 2 and 4 s (doubling, capped at 30 s) and pause
// while the window is hidden or offline; unused results go after 5 minutes; mutations are
// never retried and wait while offline.
export function createQueryClient(): QueryClient {
  return new QueryClient();
}
