import { dataServiceHeaders, fetchDataRows } from "../api/authClient";
import { buildSettings } from "../api/buildSettings";

// One rewrite as the history table gives it back.
export interface HistoryEntry {
  id: number;
  style: string;
  message: string;
  generated_text: string;
  created_at: string;
}

export const historyPageSize = 20;
export const historyQueryKey = ["history"] as const;
export const fetchHistoryFailure = "Failed to fetch history";
export const deleteEntryFailure = "Failed to delete rewrite";

const historyColumns = "id,style,message,generated_text,created_at";

// A like pattern that finds `words` anywhere, with the pattern's own wildcards (`*`, `%`, `_`)
// and its escape taken as plain characters.
function containing(words: string): string {
  return `*${words.replace(/[\\*%_]/g, (c) => `\\${c}`)}*`;
}

// Quoted, a value may hold the filter syntax's own characters (commas, dots, parentheses).
function quoted(value: string): string {
  return `"${value.replace(/[\\"]/g, (c) => `\\${c}`)}"`;
}

// The `or` group that finds `words` in either text, without regard to case.
export function searchFilter(words: string): string {
  const pattern = quoted(containing(words));
  return `(message.ilike.${pattern},generated_text.ilike.${pattern})`;
}

function messagesUrl(): URL {
  return new URL(`${buildSettings.authUrl}/rest/v1/messages`);
}

// Newest first; `search` (trimmed, empty for all) is matched by the service.
export async function fetchHistoryPage(search: string, offset: number): Promise<HistoryEntry[]> {
  const url = messagesUrl();
  url.searchParams.set("select", historyColumns);
  url.searchParams.set("order", "created_at.desc");
  url.searchParams.set("limit", String(historyPageSize));
  url.searchParams.set("offset", String(offset));
  if (search) url.searchParams.set("or", searchFilter(search));
  return fetchDataRows<HistoryEntry>(url, fetchHistoryFailure);
}

// Deleting a row that is already gone deletes nothing and is no failure.
export async function deleteHistoryEntry(id: number): Promise<void> {
  const url = messagesUrl();
  url.searchParams.set("id", `eq.${id}`);
  const ok = await fetch(url, { method: "DELETE", headers: await dataServiceHeaders() }).then(
    (response) => response.ok,
    () => false,
  );
  if (!ok) throw new Error(deleteEntryFailure);
}
