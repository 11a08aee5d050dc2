import { invoke, transformCallback } from "./bridge";

export interface Termination {
  code: number | null;
  signal: number | null;
}

type ProcessEvent =
  | { event: "Stdout"; payload: string }
  | { event: "Stderr"; payload: string }
  | { event: "Error"; payload: string }
  | { event: "Terminated"; payload: Termination };

// No working folder or environment: the host starts its one program as it set it up, and
// refuses a request that names either.
export interface ProcessOptions {
  encoding?: string;
}

type Listener = (...args: never[]) => void;

// Listeners run in the order they were added; an event with no listener is dropped.
export class EventEmitter<Events extends Record<string, Listener>> {
  private readonly listeners = new Map<keyof Events, Listener[]>();

  on<E extends keyof Events>(event: E, listener: Events[E]): this {
    this.listeners.set(event, [...(this.listeners.get(event) ?? []), listener]);
    return this;
  }

  off<E extends keyof Events>(event: E, listener: Events[E]): this {
    this.listeners.set(
      event,
      (this.listeners.get(event) ?? []).filter((existing) => existing !== listener),
    );
    return this;
  }

  listenerCount(event: keyof Events): number {
    return this.listeners.get(event)?.length ?? 0;
  }

  emit<E extends keyof Events>(event: E, ...args: Parameters<Events[E]>): boolean {
    const listeners = this.listeners.get(event) ?? [];
    for (const listener of listeners) (listener as (...a: Parameters<Events[E]>) => void)(...args);
    return listeners.length > 0;
  }
}

type OutputEvents = { data: (line: string) => void };
type ProcessEvents = { close: (termination: Termination) => void; error: (message: string) => void };

export interface Child {
  pid: number;
}

// A program the host may start. A program can end before the caller gets to attach its
// "close" listener (the host may deliver events before the answer to the start), so the
// termination is kept until a "close" listener is there to receive it.
export class ProcessHandle extends EventEmitter<ProcessEvents> {
  readonly stdout = new EventEmitter<OutputEvents>();
  readonly stderr = new EventEmitter<OutputEvents>();
  readonly args: string[];
  private pendingClose: Termination | null = null;

  constructor(
    readonly program: string,
    args: string | string[] = [],
    readonly options: ProcessOptions = {},
  ) {
    super();
    this.args = typeof args === "string" ? [args] : args;
  }

  override on<E extends keyof ProcessEvents>(event: E, listener: ProcessEvents[E]): this {
    super.on(event, listener);
    if (event === "close" && this.pendingClose) {
      const termination = this.pendingClose;
      this.pendingClose = null;
      this.emit("close", termination);
    }
    return this;
  }

  async spawn(): Promise<Child> {
    const onEvent = transformCallback<ProcessEvent>((message) => this.deliver(message));
    const pid = await invoke("spawnProgram", {
      program: this.program,
      args: this.args,
      options: this.options,
      onEvent,
    });
    return { pid };
  }

  private deliver(message: ProcessEvent): void {
    switch (message.event) {
      case "Stdout":
        this.stdout.emit("data", message.payload);
        break;
      case "Stderr":
        this.stderr.emit("data", message.payload);
        break;
      case "Error":
        this.emit("error", message.payload);
        break;
      case "Terminated":
        if (!this.emit("close", message.payload)) this.pendingClose = message.payload;
        break;
    }
  }
}
