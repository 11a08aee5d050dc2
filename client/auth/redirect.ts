export type RedirectAction =
  | { kind: "none" }
  | { kind: "code"; code: string }
  | { kind: "tokens"; accessToken: string; refreshToken: string };

/** "http://localhost:" and the port, with nothing after it. */
export function loopbackUrl(port: number): string {
  return `http://localhost:${port}`;
}

/**
 * What a sign-in redirect asks for. A code (PKCE) wins over tokens; tokens come in the
 * fragment, where the refresh token is looked for only when the query has none.
 */
export function redirectAction(payload: string): RedirectAction {
  if (payload === "") return { kind: "none" };
  let url: URL;
  try {
    url = new URL(payload);
  } catch {
    return { kind: "none" };
  }
  const fragment = new URLSearchParams(url.hash.slice(1));
  const code = url.searchParams.get("code");
  if (code) return { kind: "code", code };
  const accessToken = fragment.get("access_token");
  const refreshToken = url.searchParams.get("refresh_token") ?? fragment.get("refresh_token");
  if (accessToken && refreshToken) return { kind: "tokens", accessToken, refreshToken };
  return { kind: "none" };
}
