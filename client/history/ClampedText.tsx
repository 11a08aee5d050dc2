import { useLayoutEffect, useRef, useState } from "react";
import { cn } from "../ui/cn";

export interface ClampedTextProps {
  label: string;
  text: string;
  expanded: boolean;
  // Told whether the text, two lines at most, hides some of itself.
  onClamped: (clamped: boolean) => void;
}

// Two lines of `text`, or all of it when expanded.
export function ClampedText({ label, text, expanded, onClamped }: ClampedTextProps) {
  const paragraph = useRef<HTMLParagraphElement>(null);
  const [clamped, setClamped] = useState(false);

  useLayoutEffect(() => {
    const element = paragraph.current;
    if (!element || expanded) return;
    const measure = () => setClamped(element.scrollHeight > element.clientHeight + 1);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [text, expanded]);

  useLayoutEffect(() => onClamped(clamped), [clamped, onClamped]);

  return (
    <div className="flex flex-col gap-0.5">
      <span className="text-xs font-medium text-muted-foreground">{label}</span>
      <p
        ref={paragraph}
        className={cn("text-sm break-words whitespace-pre-wrap select-text", expanded ? null : "line-clamp-2")}
      >
        {text}
      </p>
    </div>
  );
}
