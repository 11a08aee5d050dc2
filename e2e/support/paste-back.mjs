// What the journeys that paste back into another program share: the shortcut over that program's
// selection, "Generate", and "Paste back" with a real click.
import assert from "node:assert/strict";
import { clickAt, clickButton, eventually } from "./journey.mjs";

export const pasteBackButton = `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Paste back")`;
export const failureLine = `document.querySelector('[data-testid="paste-back-failure"]')?.textContent ?? null`;

// A visible window of that exact title, or "".
export function windowNamed(desktop, title) {
  try {
    return desktop.x("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).trim().split("\n")[0];
  } catch {
    return "";
  }
}

// The shortcut, then "Generate": the rewrite on the card. `select` selects in the program, which has
// the keyboard, and `holds(editorText)` says whether the capture came in; a press that caught the
// program before it was ready copies nothing and is repeated. The clipboard must come back as
// `usersClipboard` (read by `clipboard()`) after the capture.
export async function captureAndRewrite({ desktop, page, select, holds, what, clipboard, usersClipboard }) {
  const editorValue = () => page.execute(`return document.querySelector("textarea").value;`);
  for (let press = 1; ; press++) {
    await select();
    desktop.x("xdotool", ["key", "shift+ctrl+i"]);
    try {
      await eventually(async () => holds(await editorValue()), `the editor to hold ${what}`, 5000);
      break;
    } catch (error) {
      if (press === 3) throw error;
    }
  }
  await eventually(() => clipboard() === usersClipboard, "the clipboard given back after the capture");
  await clickButton(page, "Generate");
  await page.waitFor(pasteBackButton);
  const rewrite = await page.execute(`return document.querySelector('[data-testid="response-text"]').textContent;`);
  assert.notEqual(rewrite, "Error?");
  return rewrite;
}

// "Paste back" with a real click; the host answers once the program has read the clipboard.
export async function pasteBack(desktop, page) {
  await clickAt(desktop, page, '[data-testid="paste-back"] button');
  await page.waitFor(`!(${pasteBackButton}) || (${failureLine}) !== null`, { timeoutMs: 20_000 });
  assert.equal(await page.execute(`return ${failureLine};`), null, "the card shows no failure");
}
