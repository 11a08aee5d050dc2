const localPart = /^[A-Za-z0-9_'+.-]+$/;
const localPartEnd = /[A-Za-z0-9_+-]$/;
// One or more labels closed by a dot, then a top level of two letters or more.
const domain = /^(?:[A-Za-z0-9][A-Za-z0-9-]*\.)+[A-Za-z]{2,}$/;

/** Whether the magic-link form may send this address. */
export function isValidEmail(text: string): boolean {
  if (text.includes("..")) return false;
  const parts = text.split("@");
  if (parts.length !== 2) return false;
  const [local = "", host = ""] = parts;
  return localPart.test(local) && !local.startsWith(".") && localPartEnd.test(local) && domain.test(host);
}
