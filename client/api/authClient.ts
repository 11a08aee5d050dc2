import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { buildSettings } from "./buildSettings";
import { sessionStorageKey } from "./storedSession";

// The one table the client reads, typed for the columns it selects.
interface QuorvelDatabase {
  public: {
    Tables: {
      messages: {
        Row: { id: number; tokens_used: number | null };
        Insert: never;
        Update: never;
        Relationships: [];
      };
    };
    Views: Record<string, never>;
    Functions: Record<string, never>;
    Enums: Record<string, never>;
    CompositeTypes: Record<string, never>;
  };
}

export type AuthClient = SupabaseClient<QuorvelDatabase>;

let client: AuthClient | undefined;

// Made on first use; start-up calls this before anything else so the stored session is
// restored (and renewed if needed) as early as possible.
//
// Auto refresh gives the renewal rule: a 30 s tick that renews once the token has three ticks
// (90 s) or fewer left, and the ticker runs only while the document is visible.
export function authClient(): AuthClient {
  client ??= createClient<QuorvelDatabase>(buildSettings.authUrl, buildSettings.authAnonKey, {
    auth: {
      storageKey: sessionStorageKey,
      storage: window.localStorage,
      persistSession: true,
      autoRefreshToken: true,
      flowType: "pkce",
      // Sign-in comes back through the host's loopback listener, never in the page address.
      detectSessionInUrl: false,
    },
  });
  return client;
}
