import { describe, expect, it } from "vitest";
import { createCallbacks } from "../callbacks";
import { type HostEventMessage, type QuorvelRuntime, type RuntimePage, installRuntime } from "../runtime";
import type { TransportKind } from "../transport";

// What the extension answers for requests still waiting when the connection ends.
const connectionLost = "the connection to the host closed before the answer came";

interface Sent {
  request: { operation: string; success: number; failure: number; key: string; args: Record<string, unknown> };
  via: TransportKind;
  answer(text: string): void;
}

// A page as WebKit and the web extension leave it: WebKit's channel, and the socket's function when
// `socket` is set. `closeSocket()` ends the connection as the extension does: what waited gets the
// error answer, and later requests are refused.
function fakePage({ socket }: { socket: boolean }) {
  const sent: Sent[] = [];
  const waitingOnSocket = new Set<(text: string) => void>();
  let socketOpen = true;
  let socketCalls = 0;
  const take = (text: string, via: TransportKind, answer: (text: string) => void) =>
    sent.push({ request: JSON.parse(text) as Sent["request"], via, answer });
  const page: RuntimePage = {
    webkit: {
      messageHandlers: {
        quorvel: { postMessage: (text) => new Promise((resolve) => take(text, "messages", resolve)) },
      },
    },
    crypto,
    alert: () => {},
    confirm: () => false,
  };
  if (socket) {
    page.__quorvelSocketSend = (text, resolve) => {
      socketCalls += 1;
      if (!socketOpen) return false;
      waitingOnSocket.add(resolve);
      take(text, "socket", (answer) => {
        waitingOnSocket.delete(resolve);
        resolve(answer);
      });
      return true;
    };
    page.__quorvelSocket = () => {};
  }
  installRuntime(page, { pageKey: "page-key-0123", windowLabels: ["main", "settings"], windowLabel: "main" });
  const runtime = page.__QUORVEL__ as QuorvelRuntime;
  return {
    page,
    runtime,
    sent,
    socketCalls: () => socketCalls,
    closeSocket() {
      socketOpen = false;
      for (const resolve of [...waitingOnSocket]) resolve(JSON.stringify({ ok: false, value: connectionLost }));
      waitingOnSocket.clear();
    },
    // Answers the `index`th request as the host does.
    answer(index: number, ok: boolean, value: unknown) {
      sent[index]?.answer(JSON.stringify({ ok, value }));
    },
  };
}

// Where a promise stands, after everything queued so far has run.
async function state(promise: Promise<unknown>) {
  const pending = Symbol("pending");
  const outcome = await Promise.race([
    promise.then(
      (value: unknown) => ["ok", value],
      (error: unknown) => ["failed", error],
    ),
    new Promise((resolve) => setTimeout(() => resolve(pending), 0)),
  ]);
  return outcome === pending ? "pending" : outcome;
}

describe("callbacks", () => {
  it("run a repeated callback every time and a one-shot one once", () => {
    const { transformCallback, runCallback } = createCallbacks(() => Math.floor(Math.random() * 2 ** 32));
    const seen: string[] = [];
    const repeated = transformCallback((value: string) => seen.push(`repeated ${value}`));
    const once = transformCallback((value: string) => seen.push(`once ${value}`), true);
    expect(once).not.toBe(repeated);
    runCallback(once, "a");
    runCallback(repeated, "a");
    runCallback(once, "b");
    runCallback(repeated, "b");
    runCallback(12345, "nobody");
    expect(seen).toEqual(["once a", "repeated a", "repeated b"]);
  });

  it("never hand out an id that is taken", () => {
    const ids = [7, 7, 7, 9];
    const { transformCallback, runCallback } = createCallbacks(() => ids.shift() ?? 0);
    const seen: string[] = [];
    expect(transformCallback(() => seen.push("first"))).toBe(7);
    expect(transformCallback(() => seen.push("second"))).toBe(9);
    runCallback(7, null);
    expect(seen).toEqual(["first"]);
  });
});

describe("requests", () => {
  it("carry the page key and settle with the host's answer, once", async () => {
    const host = fakePage({ socket: false });
    const read = host.runtime.invoke("readClipboardText");
    const open = host.runtime.invoke("openUrl", { url: "https://quorvel.test/terms" });
    const [first, second] = host.sent.map((sent) => sent.request);
    expect(first).toMatchObject({ operation: "readClipboardText", key: "page-key-0123", args: {} });
    expect(first?.success).not.toBe(first?.failure);
    expect(second?.args).toEqual({ url: "https://quorvel.test/terms" });

    host.answer(1, false, "no opener");
    host.answer(0, true, "clip");
    expect(await state(open)).toEqual(["failed", "no opener"]);
    expect(await state(read)).toEqual(["ok", "clip"]);
  });

  it("stay pending when the host does not answer", async () => {
    const host = fakePage({ socket: false });
    const refused = host.runtime.invoke("readClipboardText");
    host.sent[0]?.answer(undefined as unknown as string);
    expect(await state(refused)).toBe("pending");
  });

  it("take over alert and confirm", async () => {
    const host = fakePage({ socket: false });
    host.page.alert(42);
    const confirmed = host.page.confirm("Sure?") as Promise<unknown>;
    expect(host.sent.map((sent) => [sent.request.operation, sent.request.args])).toEqual([
      ["showMessage", { message: "42" }],
      ["dialog|confirm", {}],
    ]);
    host.answer(1, true, true);
    expect(await state(confirmed)).toEqual(["ok", true]);
  });
});

describe("events", () => {
  // Registers one listener per entry, the host answering each with its id; what they hear, in order.
  async function listeners(host: ReturnType<typeof fakePage>, entries: { label: string | null; id: number }[]) {
    const heard: string[] = [];
    for (const { label, id } of entries) {
      const registered = host.runtime.listen(
        "e2e://x",
        (event: HostEventMessage<number>) => heard.push(`#${event.id} ${event.payload} for ${event.windowLabel}`),
        label,
      );
      expect(host.sent.at(-1)?.request).toMatchObject({ operation: "listen", args: { event: "e2e://x", windowLabel: label } });
      host.answer(host.sent.length - 1, true, id);
      expect(await registered).toBe(id);
    }
    return heard;
  }

  it("reach listeners of their own name, newest first", async () => {
    const host = fakePage({ socket: false });
    const heard = await listeners(host, [
      { label: null, id: 7 },
      { label: "main", id: 8 },
      { label: null, id: 9 },
    ]);
    host.runtime.dispatchEvent("e2e://x", "main", 1);
    host.runtime.dispatchEvent("e2e://other", "main", 2);
    expect(heard).toEqual(["#9 1 for main", "#8 1 for main", "#7 1 for main"]);
  });

  it("wait for the host to register a listener", async () => {
    const host = fakePage({ socket: false });
    const heard: unknown[] = [];
    const registered = host.runtime.listen("e2e://x", (event: HostEventMessage<number>) => heard.push(event.payload));
    host.runtime.dispatchEvent("e2e://x", null, 1);
    host.answer(0, true, 7);
    await registered;
    host.runtime.dispatchEvent("e2e://x", null, 2);
    expect(heard).toEqual([2]);
  });

  it.each([
    { listener: null, event: "main", heard: true },
    { listener: null, event: null, heard: true },
    { listener: "main", event: "main", heard: true },
    { listener: "main", event: null, heard: true },
    { listener: "main", event: "settings", heard: false },
  ])("for a listener on $listener, one for $event is heard: $heard", async ({ listener, event, heard }) => {
    const host = fakePage({ socket: false });
    const seen = await listeners(host, [{ label: listener, id: 3 }]);
    host.runtime.dispatchEvent("e2e://x", event, 5);
    expect(seen).toEqual(heard ? [`#3 5 for ${event}`] : []);
  });
});

describe("transport", () => {
  it.each([
    { socket: true, way: "socket" },
    { socket: false, way: "messages" },
  ] as const)("is the $way when the page starts with socket: $socket", async ({ socket, way }) => {
    const host = fakePage({ socket });
    expect(host.runtime.transport).toBe(way);
    expect([host.page.__quorvelSocket, host.page.__quorvelSocketSend]).toEqual([undefined, undefined]);
    const read = host.runtime.invoke("readClipboardText");
    expect(host.sent.map((sent) => sent.via)).toEqual([way]);
    host.answer(0, true, "clip");
    expect(await state(read)).toEqual(["ok", "clip"]);
  });

  it("fails what waited on a socket that ended and sends the next requests by the messages", async () => {
    const host = fakePage({ socket: true });
    const read = host.runtime.invoke("readClipboardText");
    const listening = host.runtime.listen("e2e://x", () => {});
    host.closeSocket();
    expect(await state(read)).toEqual(["failed", connectionLost]);
    expect(await state(listening)).toEqual(["failed", connectionLost]);
    expect(host.runtime.transport).toBe("socket"); // nothing refused yet

    // The socket refuses the next request, which goes by the messages whole; later ones go there
    // without asking the socket again.
    const open = host.runtime.invoke("openUrl", { url: "https://quorvel.test/terms" });
    const again = host.runtime.invoke("readClipboardText");
    expect(host.sent.map((sent) => sent.via)).toEqual(["socket", "socket", "messages", "messages"]);
    expect(host.socketCalls()).toBe(3);
    expect(host.runtime.transport).toBe("messages");
    expect(host.sent[2]?.request).toMatchObject({
      operation: "openUrl",
      key: "page-key-0123",
      args: { url: "https://quorvel.test/terms" },
    });
    host.answer(3, true, "clip");
    host.answer(2, true, null);
    expect(await state(again)).toEqual(["ok", "clip"]);
    expect(await state(open)).toEqual(["ok", null]);
  });
});

describe("window.__QUORVEL__", () => {
  it("is frozen, fixed on the window and installed once", () => {
    const host = fakePage({ socket: false });
    const property = Object.getOwnPropertyDescriptor(host.page, "__QUORVEL__");
    expect(property).toMatchObject({ writable: false, configurable: false, enumerable: false });
    expect(Object.isFrozen(host.runtime)).toBe(true);
    expect(host.runtime.windowLabels).toEqual(["main", "settings"]);
    expect(Object.isFrozen(host.runtime.windowLabels)).toBe(true);
    expect(host.runtime.windowLabel).toBe("main");

    installRuntime(host.page, { pageKey: "other", windowLabels: [], windowLabel: "other" });
    expect(host.page.__QUORVEL__).toBe(host.runtime);
  });
});
