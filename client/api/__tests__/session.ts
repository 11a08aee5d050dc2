import { sessionStorageKey, type AuthSession } from "../storedSession";

// A session as the auth client stores it, far from expiry so that reading it never renews it.
export const signedIn = {
  access_token: "access-1",
  refresh_token: "refresh-1",
  token_type: "bearer",
  expires_in: 3600,
  expires_at: Math.floor(Date.now() / 1000) + 3600,
  user: { id: "user-1", email: "ada@quorvel.test", user_metadata: { full_name: "Ada Lovelace" } },
};

export function storeSession(session: AuthSession | null): void {
  if (session === null) window.localStorage.removeItem(sessionStorageKey);
  else window.localStorage.setItem(sessionStorageKey, JSON.stringify(session));
}
