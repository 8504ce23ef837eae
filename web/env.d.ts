/// <reference types="vite/client" />

interface SorvelBuildSettings {
  apiBase: string;
  landingBase: string;
  supportEmail: string;
  sonioxWs: string;
  sonioxRest: string;
  anthropicBase: string;
  feedBase: string;
  googleAuthUrl: string;
  googleTokenUrl: string;
  googleClientId: string;
  updatePubkey: string;
}

declare const __SORVEL_BUILD_SETTINGS__: SorvelBuildSettings;
