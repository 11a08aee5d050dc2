// A capture and a paste back both work on another program's window and on the clipboard, so
// only one of them runs at a time.
export class DesktopTurns {
  private capture: Promise<void> | null = null;
  private pasteBack: Promise<void> | null = null;

  // A capture asked for during a paste back starts once it has finished.
  startCapture(run: () => Promise<void>): Promise<void> {
    const started = this.pasteBack ? this.pasteBack.then(run) : run();
    const tracked: Promise<void> = started.finally(() => {
      if (this.capture === tracked) this.capture = null;
    });
    this.capture = tracked;
    return tracked;
  }

  // Refused (null) while a capture runs or waits, or while another paste back runs.
  startPasteBack(run: () => Promise<void>): Promise<void> | null {
    if (this.capture || this.pasteBack) return null;
    const tracked: Promise<void> = run().finally(() => {
      if (this.pasteBack === tracked) this.pasteBack = null;
    });
    this.pasteBack = tracked;
    return tracked;
  }

  get busy(): boolean {
    return this.capture !== null || this.pasteBack !== null;
  }
}

export const desktopTurns = new DesktopTurns();
