import { GoTrueClient as SessionClient } from "@supabase/auth-js";
import { buildSettings } from "./buildSettings";
import { sessionStorageKey } from "./storedSession";

export type { Session } from "@supabase/auth-js";

// The auth part of the service client is all the client needs at start-up; the one table it
// reads is a single GET (see fetchAnalytics), so the data, realtime and storage clients never load.
export interface AuthClient {
  readonly auth: SessionClient;
}

let client: AuthClient | undefined;

// Made on first use; start-up calls this before anything else so the stored session is
// restored (and renewed if needed) as early as possible.
//
// Auto refresh gives the renewal rule: a 30 s tick that renews once the token has three ticks
// (90 s) or fewer left. The ticker runs only while the document is visible; when it is shown
// again, the session is recovered (renewed if it expired meanwhile) before the ticker resumes,
// and getSession renews an expired token before handing it out in any case.
export function authClient(): AuthClient {
  client ??= {
    auth: new SessionClient({
      url: `${buildSettings.authUrl}/auth/v1`,
      headers: { Authorization: `Bearer ${buildSettings.authAnonKey}`, apikey: buildSettings.authAnonKey },
      storageKey: sessionStorageKey,
      storage: window.localStorage,
      persistSession: true,
      autoRefreshToken: true,
      flowType: "pkce",
      // Sign-in comes back through the host's loopback listener, never in the page address.
      detectSessionInUrl: false,
    }),
  };
  return client;
}

// The headers the data service wants: the public key, and the user's token when signed in
// (the public key stands in for it otherwise, as the anonymous role).
export async function dataServiceHeaders(): Promise<Record<string, string>> {
  const { data } = await authClient().auth.getSession();
  const token = data.session?.access_token ?? buildSettings.authAnonKey;
  return { apikey: buildSettings.authAnonKey, Authorization: `Bearer ${token}` };
}

// The rows a data service query gives back. Any failure (transport, status, a body that is not a
// list) fails with the caller's one fixed text.
export async function fetchDataRows<T>(url: URL, failureText: string): Promise<T[]> {
  let rows: unknown;
  try {
    const response = await fetch(url, { headers: await dataServiceHeaders() });
    rows = response.ok ? await response.json() : undefined;
  } catch {
    rows = undefined;
  }
  if (!Array.isArray(rows)) throw new Error(failureText);
  return rows as T[];
}
