import type { ModelChoice } from "../host/writingModel";

// Ollama reports sizes in bytes; people read them in the units of their downloads.
export function formatModelSize(bytes: number | undefined): string {
  if (bytes === undefined || !Number.isFinite(bytes) || bytes < 0) return "";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${unit === 0 ? value : value.toFixed(1)} ${units[unit]}`;
}

// The settings row's short name of the choice.
export function choiceName(choice: ModelChoice): string {
  return choice.kind === "builtin" ? "Built-in (offline)" : choice.model;
}

export const ollamaAddress = "http://127.0.0.1:11434";
export const localSuggestions = [
  { label: "LM Studio", url: "http://127.0.0.1:1234/v1" },
  { label: "llama.cpp", url: "http://127.0.0.1:8080/v1" },
];
// The services' own documented addresses of their OpenAI-compatible API.
export const servicePresets = [
  { label: "OpenAI", url: "https://api.openai.com/v1" },
  { label: "OpenRouter", url: "https://openrouter.ai/api/v1" },
  { label: "Groq", url: "https://api.groq.com/openai/v1" },
  { label: "Mistral", url: "https://api.mistral.ai/v1" },
  { label: "Google Gemini", url: "https://generativelanguage.googleapis.com/v1beta/openai" },
  { label: "DeepSeek", url: "https://api.deepseek.com/v1" },
  { label: "Together AI", url: "https://api.together.xyz/v1" },
];

// As the host keeps addresses: without trailing slashes.
export function sameAddress(a: string | null, b: string): boolean {
  const trim = (url: string) => url.trim().replace(/\/+$/, "");
  return a !== null && trim(a) === trim(b);
}
