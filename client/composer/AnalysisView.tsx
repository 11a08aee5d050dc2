import { useEffect, useRef } from "react";
import * as HoverCard from "@radix-ui/react-hover-card";
import { FlaskConical } from "lucide-react";
import type { GenerateAnalysis } from "../api/backendClient";
import { highlightSegments } from "./highlight";

export interface AnalysisViewProps {
  /** The editor's text as it is now, not the text that was sent. */
  message: string;
  analysis: Partial<GenerateAnalysis> | undefined;
}

export function AnalysisView({ message, analysis }: AnalysisViewProps) {
  const words = Array.isArray(analysis?.words) ? analysis.words : [];
  const userStyle = typeof analysis?.userStyle === "string" ? analysis.userStyle : "Error";
  const box = useRef<HTMLDivElement>(null);
  // The view opens below the card, usually past the bottom of the small window.
  useEffect(() => box.current?.scrollIntoView({ block: "nearest", behavior: "smooth" }), []);
  return (
    <div
      ref={box}
      className="flex flex-col gap-2 rounded-lg border border-stone-200 p-3 dark:border-stone-800"
      data-testid="analysis"
    >
      <div className="flex items-center gap-2">
        <FlaskConical aria-hidden="true" className="size-4" />
        <span className="font-bold">
          Analysis <span className="text-xs font-normal opacity-50">(Hover over words)</span>
        </span>
      </div>
      <p className="text-sm whitespace-pre-wrap" data-testid="highlighted-message">
        {highlightSegments(message, words).map((segment, index) =>
          segment.improvement === undefined ? (
            segment.text
          ) : (
            <HoverCard.Root key={index} openDelay={700} closeDelay={300}>
              <HoverCard.Trigger asChild>
                <mark
                  className={
                    "cursor-help bg-transparent text-black underline decoration-red-600 decoration-2 " +
                    "underline-offset-4 dark:text-white"
                  }
                >
                  {segment.text}
                </mark>
              </HoverCard.Trigger>
              <HoverCard.Portal>
                <HoverCard.Content
                  side="bottom"
                  align="center"
                  sideOffset={4}
                  className={
                    "z-50 w-64 rounded-md border border-stone-200 bg-popover p-3 text-sm " +
                    "text-popover-foreground shadow-md dark:border-stone-800"
                  }
                >
                  {segment.improvement}
                </HoverCard.Content>
              </HoverCard.Portal>
            </HoverCard.Root>
          ),
        )}
      </p>
      <div className="w-full rounded-md bg-stone-100 p-3 text-sm dark:bg-stone-800" data-testid="user-style">
        {userStyle}
      </div>
    </div>
  );
}
