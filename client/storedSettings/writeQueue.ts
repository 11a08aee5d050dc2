import type { SettingsFile } from "./types";

type Job = { kind: "set"; value: unknown } | { kind: "delete" };

// The host runs store requests on worker threads in whatever order they take its lock, so two
// writes in flight can land oldest-last and leave an old record in the file. We keep one write
// (set, then save) in flight and, per key, only the newest job waiting behind it: every job
// carries the whole value, so the ones skipped in between lose nothing. Callers never wait.
export function createWriteQueue(file: SettingsFile) {
  const waiting = new Map<string, Job>();
  let busy = false;

  async function run(key: string, job: Job): Promise<void> {
    try {
      if (job.kind === "set") await file.set(key, job.value);
      else await file.delete(key);
      await file.save();
    } catch {
      // Not reported: the change stays in memory and the file keeps its content until a later
      // write succeeds.
    }
  }

  function next(): void {
    if (busy) return;
    const first = waiting.entries().next();
    if (first.done) return;
    const [key, job] = first.value;
    waiting.delete(key);
    busy = true;
    void run(key, job).then(() => {
      busy = false;
      next();
    });
  }

  return {
    set(key: string, value: unknown): void {
      waiting.set(key, { kind: "set", value });
      next();
    },
    delete(key: string): void {
      waiting.set(key, { kind: "delete" });
      next();
    },
  };
}
