import type confetti from "canvas-confetti";

const common = {
  origin: { x: 0.5, y: 0.75 },
  spread: 360,
  startVelocity: 40,
  ticks: 100,
  shapes: ["circle"],
  colors: ["#26ccff", "#a25afd", "#ff5e7e", "#88ff5a", "#fcff42", "#ffa62d", "#ff36ff"],
  angle: 90,
  gravity: 1,
  decay: 0.9,
  drift: 0,
  scalar: 1,
  // The celebration is short and stays behind everything; it plays under reduced motion too.
  disableForReducedMotion: false,
} satisfies confetti.Options;

// Bursts of different width and speed fired together read as one fuller explosion.
const bursts = [
  { share: 0.25, spread: 26, startVelocity: 55 },
  { share: 0.2, spread: 60 },
  { share: 0.35, spread: 100, decay: 0.91, scalar: 0.8 },
  { share: 0.1, spread: 120, startVelocity: 25, decay: 0.92, scalar: 1.2 },
  { share: 0.1, spread: 180, startVelocity: 45 },
];

// The canvas lives on the page body, not in the screen's tree: finishing the walkthrough can
// replace the screen at once, and the confetti should keep playing over whatever comes next.
// It sits at z-index 0 and lets clicks through, so dialogs and toasts stay above and usable.
function createCanvas(): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.dataset.testid = "confetti";
  Object.assign(canvas.style, {
    position: "fixed",
    top: "0",
    left: "0",
    width: "100%",
    height: "100%",
    pointerEvents: "none",
    zIndex: "0",
  });
  return canvas;
}

/** Plays the end-of-walkthrough confetti; settles once every particle is gone and the canvas removed. */
export async function fireConfetti(): Promise<void> {
  const canvas = createCanvas();
  document.body.appendChild(canvas);
  try {
    // Only a finished walkthrough needs the library, so it loads then, not with the screen.
    const { default: library } = await import("canvas-confetti");
    // Drawing on the page thread keeps the canvas ours to remove; the animation is a second long.
    const fire = library.create(canvas, { resize: true, useWorker: false });
    const landed = bursts.map(({ share, ...burst }) =>
      fire({ ...common, ...burst, particleCount: Math.floor(100 * share) }),
    );
    await Promise.all(landed);
  } finally {
    canvas.remove();
  }
}
