// Fixed when the program is built; the host passes these to the client build.
const env = import.meta.env;

const siteUrl = env.QUORVEL_SITE_URL ?? "http://127.0.0.1:8787";

export type DesktopPlatform = "macos" | "linux";

export const buildSettings = {
  version: env.QUORVEL_VERSION ?? "1.0.0",
  platform: (env.QUORVEL_PLATFORM === "macos" ? "macos" : "linux") as DesktopPlatform,
  siteUrl,
  apiBaseUrl: `${siteUrl}/api`,
  supportEmail: env.QUORVEL_SUPPORT_EMAIL ?? "support@quorvel.test",
  authUrl: env.QUORVEL_AUTH_URL ?? "http://127.0.0.1:8787",
  // The local server's key for its development secret, as in CMakeLists.txt; the service
  // client refuses to start without a key.
  authAnonKey:
    env.QUORVEL_AUTH_ANON_KEY ??
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJxdW9ydmVsLXNlcnZlciIsInJlZiI6ImxvY2FsLXN0YW5kLWluIiwicm9sZSI6ImFub24iLCJpYXQiOjE3NjU2NzA0MDAsImV4cCI6MjA4MTAzMDQwMH0.WHGERzQ-0U5Z-r24G_UaChsnXMnrC2xY2mtR8JYDpNw",
} as const;
