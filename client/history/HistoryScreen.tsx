import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Search } from "lucide-react";
import { useNavigate } from "react-router";
import { writeClipboardText } from "../host/clipboard";
import { useSettings } from "../storedSettings/settingsStore";
import { BackHeader } from "../ui/BackHeader";
import { Button } from "../ui/Button";
import { PulseBar } from "../ui/PulseBar";
import { toast } from "../ui/toastStore";
import { DeleteEntryDialog } from "./DeleteEntryDialog";
import { HistoryEntryCard } from "./HistoryEntryCard";
import type { HistoryEntry } from "./historyClient";
import { useDebouncedValue } from "./useDebouncedValue";
import { useDeleteEntry, useHistory } from "./useHistory";

export const searchDelay = 300;

const card = "rounded-lg bg-primary/5 p-4 shadow-sm";

function PlaceholderEntries() {
  return (
    <div className="flex flex-col gap-3" aria-busy="true" data-testid="history-loading">
      {[0, 1, 2].map((key) => (
        <div key={key} className={`flex flex-col gap-3 ${card}`}>
          <div className="flex justify-between">
            <PulseBar className="h-4 w-24" />
            <PulseBar className="h-4 w-28" />
          </div>
          <PulseBar className="h-10 w-full" />
          <PulseBar className="h-10 w-full" />
        </div>
      ))}
    </div>
  );
}

function Notice({ children }: { children: ReactNode }) {
  return <div className={`flex flex-col items-center gap-3 text-center text-sm ${card}`}>{children}</div>;
}

// The user's rewrites, newest first, a page at a time as the list is scrolled to its end.
export function HistoryScreen() {
  const navigate = useNavigate();
  const [search, setSearch] = useState("");
  const settledSearch = useDebouncedValue(search.trim(), searchDelay);
  const history = useHistory(settledSearch);
  const removal = useDeleteEntry();
  const [toDelete, setToDelete] = useState<HistoryEntry | undefined>(undefined);
  const searchField = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);

  const { hasNextPage, isFetchingNextPage, fetchNextPage } = history;
  useEffect(() => {
    const sentinel = end.current;
    if (!sentinel || !hasNextPage) return;
    const observer = new IntersectionObserver(
      (seen) => {
        if (seen.some((entry) => entry.isIntersecting) && !isFetchingNextPage) void fetchNextPage();
      },
      { root: list.current, rootMargin: "0px 0px 120px 0px" },
    );
    observer.observe(sentinel);
    return () => observer.disconnect();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage]);

  const copy = useCallback((entry: HistoryEntry) => writeClipboardText(entry.generated_text), []);
  const useAgain = useCallback(
    (entry: HistoryEntry) => {
      const settings = useSettings.getState();
      settings.setMessage(entry.message);
      settings.setStyle(entry.style);
      // The composer's last answer belongs to another message.
      settings.setFeedback(undefined);
      settings.setPreviousResponse(undefined);
      settings.setPreviousMessageData(undefined);
      navigate("/");
    },
    [navigate],
  );
  const confirmDelete = () => {
    if (!toDelete) return;
    removal.mutate(toDelete.id, {
      onSuccess: () => setToDelete(undefined),
      onError: () => {
        setToDelete(undefined);
        toast({ title: "Failed to delete rewrite", description: "Please try again later", variant: "destructive" });
      },
    });
  };

  const entries = history.data?.pages.flat() ?? [];
  let body: ReactNode;
  if (history.isPending) {
    body = <PlaceholderEntries />;
  } else if (history.isError && entries.length === 0) {
    body = (
      <Notice>
        <p role="alert">Could not load your history.</p>
        <Button variant="outline" size="sm" onClick={() => void history.refetch()}>
          Try again
        </Button>
      </Notice>
    );
  } else if (entries.length === 0) {
    body = <Notice>{settledSearch ? <p>No rewrites match your search</p> : <p>No rewrites yet</p>}</Notice>;
  } else {
    body = (
      <ol className="flex flex-col gap-3" aria-label="Rewrites">
        {entries.map((entry) => (
          <li key={entry.id}>
            <HistoryEntryCard entry={entry} onCopy={copy} onUseAgain={useAgain} onDelete={setToDelete} />
          </li>
        ))}
      </ol>
    );
  }

  return (
    <div className="flex h-full flex-col" data-screen="history">
      <div className="flex flex-col gap-4 p-6 pb-4">
        <BackHeader to="/settings" title="History" />
        <div className="relative">
          <Search
            aria-hidden="true"
            className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-muted-foreground"
          />
          <input
            ref={searchField}
            type="search"
            placeholder="Search"
            aria-label="Search history"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            className={
              "h-10 w-full rounded-md border border-stone-200 bg-background pr-3 pl-9 text-sm " +
              "placeholder:text-muted-foreground focus-visible:outline-hidden focus-visible:ring-2 " +
              "focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background " +
              "dark:border-stone-800"
            }
          />
        </div>
      </div>
      <div ref={list} className="flex-1 overflow-y-auto px-6 pb-6" data-testid="history-list">
        {body}
        <div ref={end} aria-hidden="true" className="h-px" />
        {isFetchingNextPage ? (
          <div className="mt-3">
            <PulseBar className="h-24 w-full" />
          </div>
        ) : null}
      </div>
      <DeleteEntryDialog
        open={toDelete !== undefined}
        deleting={removal.isPending}
        onCancel={() => setToDelete(undefined)}
        onConfirm={confirmDelete}
        onClosed={() => searchField.current?.focus()}
      />
    </div>
  );
}
