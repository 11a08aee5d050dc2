import { useEffect, useState } from "react";

// Where the auth service client keeps the signed-in session in local storage.
export const sessionStorageKey = "CustomApp";

// The stored token response; only the fields the client reads are typed, and every one of
// them may be missing from what the service sent.
export interface AuthSession {
  access_token?: string;
  refresh_token?: string;
  token_type?: string;
  expires_in?: number;
  expires_at?: number;
  user?: {
    email?: string;
    user_metadata?: {
      full_name?: string;
      avatar_url?: string;
    };
  };
}

export function storedSession(): AuthSession | null {
  const text = window.localStorage.getItem(sessionStorageKey);
  if (text === null) return null;
  try {
    return JSON.parse(text) as AuthSession;
  } catch {
    // The auth client always writes JSON; anything else is treated as signed out rather
    // than breaking the header.
    return null;
  }
}

// Read once when the caller comes into view, then again on each storage notification. The
// notification only comes from other documents, so a sign-in or sign-out in this window shows
// up the next time the caller is shown.
export function useStoredSession(): AuthSession | null {
  const [session, setSession] = useState(storedSession);
  useEffect(() => {
    const reread = () => setSession(storedSession());
    window.addEventListener("storage", reread);
    return () => window.removeEventListener("storage", reread);
  }, []);
  return session;
}
