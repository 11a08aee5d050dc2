// A plain "G" drawn in the button's text colour.
export function GoogleMark() {
  return (
    <svg viewBox="0 0 24 24" aria-hidden="true" className="mr-2 size-4" fill="none" stroke="currentColor" strokeWidth="2.5" strokeLinecap="round">
      <path d="M18.36 5.64 A9 9 0 1 0 21 12" />
      <path d="M21 12 H12.5" />
    </svg>
  );
}
