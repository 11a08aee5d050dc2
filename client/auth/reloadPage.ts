// A fresh start of the client, which then finds the stored session.
export function reloadPage(): void {
  window.location.reload();
}
