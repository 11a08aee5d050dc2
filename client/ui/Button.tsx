import type { ComponentProps } from "react";
import { Slot, Slottable } from "@radix-ui/react-slot";
import { LoaderCircle } from "lucide-react";
import { cn } from "./cn";

export type ButtonVariant = "default" | "destructive" | "outline" | "secondary" | "ghost" | "link";
export type ButtonSize = "default" | "sm" | "lg" | "icon";

const base =
  "inline-flex items-center justify-center whitespace-nowrap rounded-md text-sm font-medium " +
  "transition-colors focus-visible:outline-hidden focus-visible:ring-2 focus-visible:ring-ring " +
  "focus-visible:ring-offset-2 focus-visible:ring-offset-background " +
  "disabled:pointer-events-none disabled:opacity-50";

const variants: Record<ButtonVariant, string> = {
  default:
    "bg-stone-900 text-stone-50 hover:bg-stone-900/90 " +
    "dark:bg-stone-50 dark:text-stone-900 dark:hover:bg-stone-50/90",
  destructive: "bg-red-500 text-stone-50 dark:bg-red-900 dark:text-stone-50",
  outline:
    "border border-stone-200 bg-white hover:bg-stone-100 " +
    "dark:border-stone-800 dark:bg-stone-950 dark:hover:bg-stone-800",
  secondary: "bg-stone-100 text-stone-900 dark:bg-stone-800 dark:text-stone-50",
  ghost: "hover:bg-stone-100 dark:hover:bg-stone-800",
  link: "text-stone-900 underline-offset-4 hover:underline dark:text-stone-50",
};

const sizes: Record<ButtonSize, string> = {
  default: "h-10 px-4 py-2",
  sm: "h-9 px-3",
  lg: "h-11 px-8",
  icon: "size-10",
};

/** The button's classes, for elements that should look like one without being a `Button`. */
export function buttonVariants({
  variant = "default",
  size = "default",
  className,
}: { variant?: ButtonVariant; size?: ButtonSize; className?: string } = {}): string {
  return cn(base, variants[variant], sizes[size], className);
}

export interface ButtonProps extends ComponentProps<"button"> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** Disables the button and shows a spinner before its label. */
  loading?: boolean;
  /** Render the single child element (a link, say) with the button's look and props. */
  asChild?: boolean;
}

export function Button({
  variant,
  size,
  loading = false,
  asChild = false,
  disabled,
  className,
  children,
  ...props
}: ButtonProps) {
  const Comp = asChild ? Slot : "button";
  return (
    <Comp
      className={buttonVariants({ variant, size, className })}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
      {...props}
    >
      {loading && (
        <LoaderCircle aria-hidden="true" size={16} className="mr-2 shrink-0 animate-spin" />
      )}
      <Slottable>{children}</Slottable>
    </Comp>
  );
}
