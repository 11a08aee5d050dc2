import { describe, expect, it } from "vitest";
import { formatTokens } from "../formatTokens";

describe("token totals", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.0k"],
    [1049, "1.0k"],
    [1050, "1.1k"],
    [1250, "1.3k"],
    [1350, "1.4k"],
    [99_950, "100.0k"],
    [1_234_567, "1234.6k"],
    [Number.MAX_SAFE_INTEGER, "9007199254741.0k"],
  ])("%d → %s", (total, shown) => {
    expect(formatTokens(total)).toBe(shown);
  });
});
