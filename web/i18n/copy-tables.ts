// The copy tables: every text the front end shows, in French and English
// with the same keys. Each section lives in ./copy/.
import { ABOUT_COPY } from './copy/about';
import { ACCOUNT_COPY } from './copy/account';
import { API_KEYS_COPY } from './copy/api-keys';
import { CHANGELOG_COPY } from './copy/changelog';
import { DICTIONARY_COPY } from './copy/dictionary';
import { GENERAL_COPY } from './copy/general';
import { HISTORY_COPY } from './copy/history';
import { ISLAND_COPY } from './copy/island';
import { ONBOARDING_COPY } from './copy/onboarding';
import { PROFILES_COPY } from './copy/profiles';
import { QUIT_COPY } from './copy/quit';
import { SHORTCUTS_COPY } from './copy/shortcuts';
import {
  CALENDARS_COPY,
  CHROME_COPY,
  LANGUAGES_COPY,
  MEETINGS_COPY,
  NAV_COPY,
  RESET_DIALOG_COPY,
  SIGN_IN_COPY,
  TOAST_COPY,
  TRANSCRIPTS_COPY,
} from './copy/small';
import { SNIPPETS_COPY } from './copy/snippets';
import { UPDATER_COPY } from './copy/updater';

export {
  ABOUT_COPY,
  ACCOUNT_COPY,
  API_KEYS_COPY,
  CALENDARS_COPY,
  CHANGELOG_COPY,
  CHROME_COPY,
  DICTIONARY_COPY,
  GENERAL_COPY,
  HISTORY_COPY,
  ISLAND_COPY,
  LANGUAGES_COPY,
  MEETINGS_COPY,
  NAV_COPY,
  ONBOARDING_COPY,
  PROFILES_COPY,
  QUIT_COPY,
  RESET_DIALOG_COPY,
  SHORTCUTS_COPY,
  SIGN_IN_COPY,
  SNIPPETS_COPY,
  TOAST_COPY,
  TRANSCRIPTS_COPY,
  UPDATER_COPY,
};

type CopyLang = 'fr' | 'en';

function assemble(lang: CopyLang) {
  return {
    general: GENERAL_COPY[lang],
    account: ACCOUNT_COPY[lang],
    about: ABOUT_COPY[lang],
    quit: QUIT_COPY[lang],
    updater: UPDATER_COPY[lang],
    profiles: PROFILES_COPY[lang],
    snippets: SNIPPETS_COPY[lang],
    shortcuts: SHORTCUTS_COPY[lang],
    history: HISTORY_COPY[lang],
    apiKeys: API_KEYS_COPY[lang],
    island: ISLAND_COPY[lang],
    languages: LANGUAGES_COPY[lang],
    onboarding: ONBOARDING_COPY[lang],
    changelog: CHANGELOG_COPY[lang],
    dictionary: DICTIONARY_COPY[lang],
    meetings: MEETINGS_COPY[lang],
    transcripts: TRANSCRIPTS_COPY[lang],
    calendars: CALENDARS_COPY[lang],
    nav: NAV_COPY[lang],
    chrome: CHROME_COPY[lang],
    resetDialog: RESET_DIALOG_COPY[lang],
    signIn: SIGN_IN_COPY[lang],
    toasts: TOAST_COPY[lang],
  };
}

/** The whole copy of one language. */
export type Copy = ReturnType<typeof assemble>;

export const COPY: { readonly fr: Copy; readonly en: Copy } = Object.freeze({
  fr: deepFreeze(assemble('fr')),
  en: deepFreeze(assemble('en')),
});

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object') {
    for (const v of Object.values(value as object)) deepFreeze(v);
    Object.freeze(value);
  }
  return value;
}
