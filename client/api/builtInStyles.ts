// The backend's built-in styles; a rewrite request names one of these values as its style.

export interface StyleOption {
  label: string;
  value: string;
}

// The order is the order of the list the user picks from.
export const styleOptions: readonly StyleOption[] = [
  { label: "💼 Professional", value: "professional" },
  { label: "🙂 Casual", value: "casual" },
  { label: "🤬 Aggressive", value: "aggressive" },
  { label: "🤔 Neutral", value: "neutral" },
  { label: "😂 Funny", value: "funny" },
  { label: "🤯 Crazy", value: "crazy" },
  { label: "🤑 Business", value: "business" },
  { label: "🤩 Exaggerated", value: "exaggerated" },
];
