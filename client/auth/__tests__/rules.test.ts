import { describe, expect, it } from "vitest";
import { isValidEmail } from "../emailRule";
import { loopbackUrl, redirectAction } from "../redirect";

describe("the e-mail rule", () => {
  it.each([
    ["ada@quorvel.test", true],
    ["a@b.co", true],
    ["Ada.Lovelace+notes@mail-box.example.org", true],
    ["ADA@QUORVEL.TEST", true],
    ["user123@host9.io", true],
    ["o'brien@example.com", true],
    ["ends-with-hyphen-@example.com", true],
    ["under_score_@example.com", true],
    ["ada@quorvel.t", false],
    ["ada..b@example.com", false],
    ["ada@example..com", false],
    [".ada@example.com", false],
    ["ada.@example.com", false],
    ["ada'@example.com", false],
    ["ada@localhost", false],
    ["ada@-example.com", false],
    ["ada@example.c0m", false],
    ["ada@@example.com", false],
    ["ada@exa mple.com", false],
    ["adä@example.com", false],
    ["@example.com", false],
    ["", false],
  ])("%j → %s", (text, valid) => {
    expect(isValidEmail(text)).toBe(valid);
  });
});

describe("sign-in redirects", () => {
  it.each<[string, string, ReturnType<typeof redirectAction>]>([
    ["a code in the query", "http://localhost:4321?code=C1", { kind: "code", code: "C1" }],
    ["both tokens in the fragment", "http://localhost:4321#access_token=A&refresh_token=R&token_type=bearer", { kind: "tokens", accessToken: "A", refreshToken: "R" }],
    ["the refresh token in the query, access in the fragment", "http://localhost:4321?refresh_token=R#access_token=A", { kind: "tokens", accessToken: "A", refreshToken: "R" }],
    ["the query's refresh token wins over the fragment's", "http://localhost:4321?refresh_token=Q#access_token=A&refresh_token=F", { kind: "tokens", accessToken: "A", refreshToken: "Q" }],
    ["the access token alone", "http://localhost:4321#access_token=A", { kind: "none" }],
    ["an empty refresh token", "http://localhost:4321#access_token=A&refresh_token=", { kind: "none" }],
    ["a code and tokens: the code", "http://localhost:4321?code=C#access_token=A&refresh_token=R", { kind: "code", code: "C" }],
    ["a provider's error", "http://localhost:4321?error=access_denied&error_description=No", { kind: "none" }],
    ["an empty payload", "", { kind: "none" }],
    ["not an address", "localhost:4321 code", { kind: "none" }],
  ])("%s", (_, payload, action) => {
    expect(redirectAction(payload)).toEqual(action);
  });

  it("the loopback address has no slash after the port", () => {
    expect(loopbackUrl(4321)).toBe("http://localhost:4321");
  });
});
