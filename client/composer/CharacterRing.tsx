import type { UsageInfo } from "../api/backendClient";
import { ringState } from "./limits";

// Drawn in a 100-unit square: a 12-unit stroke centred on a radius of 44 fills it exactly.
const radius = 44;
const circumference = 2 * Math.PI * radius;

export function CharacterRing({ length, usage }: { length: number; usage: UsageInfo | undefined }) {
  const ring = ringState(length, usage);
  return (
    <svg
      viewBox="0 0 100 100"
      className="size-5"
      role="img"
      aria-label={`${ring.left} characters left`}
      data-testid="character-ring"
      data-color={ring.color}
    >
      <circle cx="50" cy="50" r={radius} fill="none" stroke="rgba(255, 255, 255, 0.2)" strokeWidth="12" />
      {/* A dash of length zero would still draw a dot with round ends. */}
      <circle
        cx="50"
        cy="50"
        r={radius}
        fill="none"
        stroke={ring.color}
        strokeWidth="12"
        strokeLinecap="round"
        strokeDasharray={circumference}
        strokeDashoffset={circumference * (1 - ring.fill)}
        strokeOpacity={ring.fill > 0 ? 1 : 0}
        transform="rotate(-90 50 50)"
        style={{ transition: "stroke-dashoffset 0.5s ease" }}
      />
      {ring.showLeft ? (
        <text
          x="50"
          y="50"
          textAnchor="middle"
          dominantBaseline="central"
          fontSize="48"
          fontWeight="600"
          fill="#f59e0b"
          data-testid="characters-left"
        >
          {ring.left}
        </text>
      ) : null}
    </svg>
  );
}
