import { useEffect, useState } from "react";
import { ChevronRight, Sparkles } from "lucide-react";
import { Link } from "react-router";
import { writingModel } from "../host/writingModel";
import { choiceName } from "./modelText";

/** The settings row that leads to the writing model's own screen and names the model in use. */
export function WritingModelRow() {
  const [name, setName] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    writingModel()
      .then((state) => {
        if (current) setName(state.server === "own" ? choiceName(state.choice) : "Chosen by your server");
      })
      .catch((error: unknown) => console.error("cannot read the writing model", error));
    return () => {
      current = false;
    };
  }, []);
  return (
    <Link
      to="/settings/model"
      data-testid="writing-model-row"
      className={
        "flex items-center justify-between rounded-sm focus-visible:outline-hidden focus-visible:ring-2 " +
        "focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background"
      }
    >
      <span className="flex items-center gap-2">
        <Sparkles aria-hidden="true" size={16} className="text-muted-foreground" />
        <span className="text-sm font-medium">Writing model</span>
      </span>
      <span className="flex min-w-0 items-center gap-1 text-sm text-muted-foreground">
        <span className="truncate">{name ?? ""}</span>
        <ChevronRight aria-hidden="true" className="size-4 shrink-0" />
      </span>
    </Link>
  );
}
