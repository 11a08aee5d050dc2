// Start-up milestones on the page's performance timeline, so that the web view's own timeline
// (navigation, resources, paint) can be read beside ours from outside the page.
export const milestoneNames = {
  // Our first module starts to run: everything before it is fetching and parsing.
  script: "quorvel:script",
  // The settings read-back through the host bridge has finished (or failed).
  settings: "quorvel:settings",
  // React has committed the first tree.
  render: "quorvel:render",
  // The home gate knows which screen it shows.
  screen: "quorvel:screen",
  // That screen is drawn (its code loaded on demand has arrived).
  shown: "quorvel:shown",
} as const;

export type Milestone = keyof typeof milestoneNames;

// Only the first time counts: a screen shown again later is not a start-up milestone.
export function markMilestone(milestone: Milestone): void {
  const name = milestoneNames[milestone];
  if (performance.getEntriesByName(name, "mark").length === 0) performance.mark(name);
}
