import { currentWindowLabel, invoke } from "./bridge";

export function setFocus(label: string = currentWindowLabel()): Promise<void> {
  return invoke("setFocus", { label });
}

export function show(label: string = currentWindowLabel()): Promise<void> {
  return invoke("show", { label });
}

// A modal box titled with the product name; answers when it is closed.
export function showMessage(message: string): Promise<void> {
  return invoke("showMessage", { message });
}

export function openUrl(url: string): Promise<void> {
  return invoke("openUrl", { url });
}
