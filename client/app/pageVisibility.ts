// Nothing of ours should run while the window is hidden. The auth client's renewal ticker and the
// query cache follow the page's visibility themselves; CSS animations (spinners, placeholders)
// would keep the web process drawing, so they are paused under this class while hidden.
export const hiddenPageClass = "page-hidden";

export function followPageVisibility(): () => void {
  const apply = () =>
    document.documentElement.classList.toggle(hiddenPageClass, document.visibilityState === "hidden");
  apply();
  document.addEventListener("visibilitychange", apply);
  return () => document.removeEventListener("visibilitychange", apply);
}
