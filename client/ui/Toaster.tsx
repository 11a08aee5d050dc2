import * as ToastPrimitive from "@radix-ui/react-toast";
import { X } from "lucide-react";
import { cn } from "./cn";
import { useToast, type ToastVariant } from "./toastStore";

/** How long a toast stays up on its own; the countdown pauses on hover, focus and window blur. */
export const TOAST_DURATION = 5000;
/** A swipe to the right of at least this many pixels closes a toast. */
export const TOAST_SWIPE_DISTANCE = 50;

const toastBase =
  "group pointer-events-auto relative flex w-full items-center justify-between gap-4 " +
  "overflow-hidden rounded-md border p-6 pr-8 shadow-lg " +
  "data-[state=open]:animate-toast-in-top sm:data-[state=open]:animate-toast-in-bottom " +
  "data-[state=closed]:animate-toast-out data-[swipe=end]:animate-toast-out " +
  "data-[swipe=move]:translate-x-(--radix-toast-swipe-move-x) " +
  "data-[swipe=cancel]:translate-x-0 data-[swipe=cancel]:transition-transform";

const toastVariants: Record<ToastVariant, string> = {
  default:
    "border-stone-200 bg-background text-foreground dark:border-stone-800 dark:bg-stone-950",
  success: "border-green-600 bg-green-600 text-foreground",
  destructive: "border-destructive bg-destructive text-destructive-foreground",
};

const closeButton =
  "absolute right-2 top-2 rounded-md p-1 opacity-0 transition-opacity " +
  "group-hover:opacity-100 focus:opacity-100 focus:outline-hidden focus:ring-2 " +
  "text-foreground/50 hover:text-foreground " +
  "group-data-[variant=destructive]:text-red-300 group-data-[variant=destructive]:hover:text-red-50";

/** The notification area: draws the toast store, mounted once inside the theme provider. */
export function Toaster() {
  const { toasts } = useToast();
  return (
    <ToastPrimitive.Provider
      duration={TOAST_DURATION}
      swipeDirection="right"
      // Radix closes only past its threshold; a swipe of exactly the distance must close too.
      swipeThreshold={TOAST_SWIPE_DISTANCE - 0.01}
    >
      {toasts.map(({ id, title, description, action, variant = "default", open, onOpenChange }) => (
        <ToastPrimitive.Root
          key={id}
          open={open}
          onOpenChange={onOpenChange}
          data-variant={variant}
          className={cn(toastBase, toastVariants[variant])}
        >
          <div className="grid gap-1">
            {title && (
              <ToastPrimitive.Title className="text-sm font-semibold">{title}</ToastPrimitive.Title>
            )}
            {description && (
              <ToastPrimitive.Description className="text-sm opacity-90">
                {description}
              </ToastPrimitive.Description>
            )}
          </div>
          {action}
          <ToastPrimitive.Close aria-label="Close" className={closeButton}>
            <X aria-hidden="true" size={16} />
          </ToastPrimitive.Close>
        </ToastPrimitive.Root>
      ))}
      <ToastPrimitive.Viewport
        hotkey={["F8"]}
        label="Notifications ({hotkey})"
        className={
          "fixed inset-x-0 top-0 z-100 flex max-h-screen w-full flex-col-reverse p-4 " +
          "sm:inset-x-auto sm:top-auto sm:right-0 sm:bottom-0 sm:flex-col md:max-w-[420px]"
        }
      />
    </ToastPrimitive.Provider>
  );
}
