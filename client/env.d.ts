/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly QUORVEL_VERSION: string;
  readonly QUORVEL_PLATFORM: string;
  readonly QUORVEL_SITE_URL: string;
  readonly QUORVEL_SUPPORT_EMAIL: string;
  readonly QUORVEL_AUTH_URL: string;
  readonly QUORVEL_AUTH_ANON_KEY: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
