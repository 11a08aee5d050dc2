// Sends the copy keystroke to whichever application is in front, so that its selection lands
// on the clipboard. The host runs it with its own helper where there is no osascript.
export const copyScript = `
tell application "System Events"
    keystroke "c" using {command down}
end tell
`;

export const copyScriptProgram = "osascript";

// One "-e" per line; the indentation inside a line is kept.
export const copyScriptArgs: readonly string[] = copyScript
  .trim()
  .split(/\r?\n/)
  .flatMap((line) => ["-e", line]);
