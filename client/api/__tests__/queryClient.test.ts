import { MutationObserver, QueryObserver } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../queryClient";

// The cache policy comes from the library's defaults; these pin it down against an option
// slipping in or a library upgrade changing a default.
describe("the query cache policy", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("retries a failed read 3 times after 1, 2 and 4 s, then reports it", async () => {
    const queryClient = createQueryClient();
    const start = Date.now();
    const attempts: number[] = [];
    const observer = new QueryObserver(queryClient, {
      queryKey: ["subscription"],
      queryFn: () => {
        attempts.push(Date.now() - start);
        throw new Error("down");
      },
    });
    const stop = observer.subscribe(() => {});

    await vi.advanceTimersByTimeAsync(60_000);

    expect(attempts).toEqual([0, 1_000, 3_000, 7_000]);
    expect(observer.getCurrentResult().status).toBe("error");
    stop();
  });

  it("tries a mutation once", async () => {
    const mutationFn = vi.fn(() => Promise.reject(new Error("down")));
    const observer = new MutationObserver(createQueryClient(), { mutationFn });

    const outcome = observer.mutate().catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(60_000);

    await expect(outcome).resolves.toBe("down");
    expect(mutationFn).toHaveBeenCalledTimes(1);
  });

  it("holds a result stale at once and drops it 5 minutes after its last user leaves", async () => {
    const queryClient = createQueryClient();
    const observer = new QueryObserver(queryClient, { queryKey: ["analytics"], queryFn: () => 42 });
    const stop = observer.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(observer.getCurrentResult()).toMatchObject({ data: 42, isStale: true });

    stop();
    await vi.advanceTimersByTimeAsync(5 * 60_000 - 1);
    expect(queryClient.getQueryData(["analytics"])).toBe(42);
    await vi.advanceTimersByTimeAsync(1);
    expect(queryClient.getQueryData(["analytics"])).toBeUndefined();
  });
});
