import { authClient } from "./authClient";
import { buildSettings } from "./buildSettings";

export const missingTokenText = "Token or refresh token not found";

export type AuthHeaders = {
  Authorization: string;
  "Refresh-Token": string;
};

// The product API wants both tokens of the session. getSession renews a token that is about
// to expire before handing it out, and a failed renewal leaves no session.
export async function authHeaders(): Promise<AuthHeaders> {
  const { data } = await authClient().auth.getSession();
  const accessToken = data.session?.access_token;
  const refreshToken = data.session?.refresh_token;
  if (!accessToken || !refreshToken) throw new Error(missingTokenText);
  return { Authorization: `Bearer ${accessToken}`, "Refresh-Token": refreshToken };
}

// Sends one product API request. A transport failure keeps fetch's own error; any status
// outside 2xx fails with the operation's fixed text and the body is left unread, since error
// bodies are the backend's business and never shown; a 2xx body that is not JSON fails with
// the parser's error.
//
// No abort signal is passed on purpose: a request once sent runs to its end, and the query
// cache ignores the answer of a fetch it has dropped.
export async function requestJson<T>(path: string, init: RequestInit, failureText: string): Promise<T> {
  const response = await fetch(`${buildSettings.apiBaseUrl}${path}`, init);
  if (!response.ok) throw new Error(failureText);
  return (await response.json()) as T;
}
