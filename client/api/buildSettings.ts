// Fixed when the program is built; the host passes these to the client build.
const env = import.meta.env;

const siteUrl = env.QUORVEL_SITE_URL ?? "http://127.0.0.1:8787";

export const buildSettings = {
  version: env.QUORVEL_VERSION ?? "1.0.0",
  siteUrl,
  apiBaseUrl: `${siteUrl}/api`,
  supportEmail: env.QUORVEL_SUPPORT_EMAIL ?? "support@quorvel.test",
  authUrl: env.QUORVEL_AUTH_URL ?? "http://127.0.0.1:8787",
  authAnonKey: env.QUORVEL_AUTH_ANON_KEY ?? "",
} as const;
