// Links the backend mails out: they always point at the landing site, in the
// UI language, never into the program.
import { landingBase } from '@/app/backend/settings';

function landingOrigin(): string {
  return new URL(landingBase()).origin;
}

export function getPasswordResetRedirectUrl(lang: string): string {
  return `${landingOrigin()}/${lang}/reset-password`;
}

export function getEmailVerificationRedirectUrl(lang: string): string {
  return `${landingOrigin()}/${lang}/verify-email`;
}
