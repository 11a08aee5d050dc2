import { keepPreviousData, useInfiniteQuery, useMutation, useQueryClient } from "@tanstack/react-query";
import { analyticsQueryKey } from "../api/backendClient";
import { deleteHistoryEntry, fetchHistoryPage, historyPageSize, historyQueryKey } from "./historyClient";

// Pages of 20 by offset; a page shorter than that is the last. While a new search is fetched
// the rows of the one before stay on view.
export function useHistory(search: string) {
  return useInfiniteQuery({
    queryKey: [...historyQueryKey, search],
    queryFn: ({ pageParam }) => fetchHistoryPage(search, pageParam),
    initialPageParam: 0,
    getNextPageParam: (lastPage, pages) =>
      lastPage.length < historyPageSize ? undefined : pages.reduce((count, page) => count + page.length, 0),
    placeholderData: keepPreviousData,
  });
}

// The plan's usage is left alone: a deleted rewrite still counts this month.
export function useDeleteEntry() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: deleteHistoryEntry,
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: historyQueryKey });
      void queryClient.invalidateQueries({ queryKey: analyticsQueryKey });
    },
  });
}
