/**
 * Token totals as the settings screen shows them: whole numbers below 1000, else thousands
 * with one decimal, an exact half rounding up (1250 → "1.3k"). Integer arithmetic, so a half
 * is never lost to a binary fraction.
 */
export function formatTokens(total: number): string {
  const whole = Math.max(0, Math.round(total));
  if (whole < 1000) return String(whole);
  const tenths = Math.floor((whole + 50) / 100);
  return `${Math.floor(tenths / 10)}.${tenths % 10}k`;
}
