import { useSyncExternalStore, type ReactNode } from "react";

export const TOAST_LIMIT = 1;
/** A closed toast stays in the list this long so its closing animation can finish. */
export const TOAST_REMOVE_DELAY = 1_000_000;

export type ToastVariant = "default" | "success" | "destructive";

export interface ToastRecord {
  id: string;
  title?: string;
  description?: string;
  action?: ReactNode;
  variant?: ToastVariant;
  open: boolean;
  /** Called by the notification area when the toast closes itself or is closed by the user. */
  onOpenChange?: (open: boolean) => void;
}

/** What a caller of `toast` supplies. */
export type ToastInput = Omit<ToastRecord, "id" | "open" | "onOpenChange">;

export type ToastStoreAction =
  | { type: "ADD_TOAST"; toast: ToastRecord }
  | { type: "UPDATE_TOAST"; toast: Partial<ToastRecord> & Pick<ToastRecord, "id"> }
  | { type: "DISMISS_TOAST"; toastId?: string }
  | { type: "REMOVE_TOAST"; toastId?: string };

/** Pure: the removal timers of "DISMISS_TOAST" are started by `dispatch`, not here. */
export function toastReducer(
  toasts: readonly ToastRecord[],
  action: ToastStoreAction,
): ToastRecord[] {
  switch (action.type) {
    case "ADD_TOAST":
      return [action.toast, ...toasts].slice(0, TOAST_LIMIT);
    case "UPDATE_TOAST":
      return toasts.map((t) => (t.id === action.toast.id ? { ...t, ...action.toast } : t));
    case "DISMISS_TOAST":
      return toasts.map((t) =>
        action.toastId === undefined || t.id === action.toastId ? { ...t, open: false } : t,
      );
    case "REMOVE_TOAST":
      return action.toastId === undefined ? [] : toasts.filter((t) => t.id !== action.toastId);
  }
}

// One store per page load; nothing here is persisted.
let toasts: ToastRecord[] = [];
const listeners = new Set<() => void>();
const removalTimers = new Map<string, ReturnType<typeof setTimeout>>();
let counter = 0;

function nextId(): string {
  counter = (counter + 1) % Number.MAX_SAFE_INTEGER;
  return String(counter);
}

function scheduleRemoval(id: string): void {
  if (removalTimers.has(id)) return;
  removalTimers.set(
    id,
    setTimeout(() => {
      removalTimers.delete(id);
      dispatch({ type: "REMOVE_TOAST", toastId: id });
    }, TOAST_REMOVE_DELAY),
  );
}

export function dispatch(action: ToastStoreAction): void {
  if (action.type === "DISMISS_TOAST") {
    const concerned =
      action.toastId === undefined ? toasts : toasts.filter((t) => t.id === action.toastId);
    for (const t of concerned) scheduleRemoval(t.id);
  }
  toasts = toastReducer(toasts, action);
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function getToasts(): ToastRecord[] {
  return toasts;
}

export function dismiss(toastId?: string): void {
  dispatch({ type: "DISMISS_TOAST", toastId });
}

export interface ShownToast {
  id: string;
  dismiss: () => void;
  update: (fields: Partial<Omit<ToastRecord, "id">>) => void;
}

export function toast(input: ToastInput): ShownToast {
  const id = nextId();
  const close = () => dismiss(id);
  dispatch({
    type: "ADD_TOAST",
    toast: {
      ...input,
      id,
      open: true,
      onOpenChange: (open) => {
        if (!open) close();
      },
    },
  });
  return {
    id,
    dismiss: close,
    update: (fields) => dispatch({ type: "UPDATE_TOAST", toast: { ...fields, id } }),
  };
}

export function useToast() {
  const list = useSyncExternalStore(subscribe, getToasts, getToasts);
  return { toasts: list, toast, dismiss };
}
