import { useState } from "react";
import { UserRound } from "lucide-react";
import { cn } from "./cn";

export interface AvatarProps {
  src: string | undefined;
  /** Size of the circle, e.g. "size-8". */
  className?: string;
  /** Ground behind the person icon, e.g. "bg-stone-800". */
  fallbackClassName?: string;
}

// Keeps the person icon until the picture has loaded, and for good when it fails.
export function Avatar({ src, className = "size-8", fallbackClassName = "bg-stone-800" }: AvatarProps) {
  const [loadedSrc, setLoadedSrc] = useState<string | null>(null);
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  const showPicture = src !== undefined && src !== "" && loadedSrc === src && failedSrc !== src;
  return (
    <span className={cn("relative flex shrink-0 overflow-hidden rounded-full", className)}>
      {src && failedSrc !== src ? (
        <img
          src={src}
          alt=""
          className={showPicture ? "size-full object-cover" : "hidden"}
          onLoad={() => setLoadedSrc(src)}
          onError={() => setFailedSrc(src)}
        />
      ) : null}
      {showPicture ? null : (
        <span
          className={cn("flex size-full items-center justify-center text-stone-50", fallbackClassName)}
          data-testid="avatar-fallback"
        >
          <UserRound className="size-4" aria-hidden="true" />
        </span>
      )}
    </span>
  );
}
