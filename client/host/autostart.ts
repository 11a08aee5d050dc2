import { invoke } from "./bridge";

// Whether the desktop starts Quorvel in the background at login; the host reads its entry afresh.
export function startsAtLogin(): Promise<boolean> {
  return invoke("autostart|get");
}

// Writes or removes the desktop's entry; answers the state as it is afterwards.
export function setStartsAtLogin(enabled: boolean): Promise<boolean> {
  return invoke("autostart|set", { enabled });
}
