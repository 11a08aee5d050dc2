import { currentWindowLabel, invoke } from "./bridge";

export async function setFocus(label: string = currentWindowLabel()): Promise<void> {
  await invoke("setFocus", { label });
}

export async function show(label: string = currentWindowLabel()): Promise<void> {
  await invoke("show", { label });
}

// A modal box titled with the product name; answers when it is closed.
export async function showMessage(message: string): Promise<void> {
  await invoke("showMessage", { message });
}

export async function openUrl(url: string): Promise<void> {
  await invoke("openUrl", { url });
}
