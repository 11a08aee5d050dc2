// Accelerator names shown as the symbols printed on Mac keyboards. A Map, not an object literal,
// so that a key named like an Object.prototype member ("constructor") is not looked up there.
const symbolByName = new Map([
  ["CommandOrControl", "⌘"],
  ["Shift", "⇧"],
  ["Alt", "⌥"],
  ["Control", "⌃"],
]);

const nameBySymbol = new Map([...symbolByName].map(([name, symbol]) => [symbol, name]));

// "Shift+CommandOrControl+I" → "⇧+⌘+I". Pieces are trimmed, so "Shift + I" → "⇧+I".
export function acceleratorToSymbols(accelerator: string): string {
  return accelerator
    .split("+")
    .map((piece) => piece.trim())
    .map((piece) => symbolByName.get(piece) ?? piece)
    .join("+");
}

// "⌘+⇧+K" → "CommandOrControl+Shift+K". Pieces are not trimmed: "⌘ + I" comes back unchanged,
// since "⌘ " is not a symbol.
export function symbolsToAccelerator(symbols: string): string {
  return symbols
    .split("+")
    .map((piece) => nameBySymbol.get(piece) ?? piece)
    .join("+");
}
