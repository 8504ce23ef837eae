// Every page section at once, for the kit gallery and the copy checks; the
// app itself registers each with the script that shows it.
import { ABOUT_COPY } from './copy/about';
import { ACCOUNT_COPY } from './copy/account';
import { API_KEYS_COPY } from './copy/api-keys';
import { CHANGELOG_COPY } from './copy/changelog';
import { DICTIONARY_COPY } from './copy/dictionary';
import { GENERAL_COPY } from './copy/general';
import { HISTORY_COPY } from './copy/history';
import { ISLAND_COPY } from './copy/island';
import { LANGUAGES_COPY } from './copy/languages';
import { ONBOARDING_COPY } from './copy/onboarding';
import { PROFILES_COPY } from './copy/profiles';
import { RESET_DIALOG_COPY } from './copy/reset-dialog';
import { SHORTCUTS_COPY } from './copy/shortcuts';
import { SNIPPETS_COPY } from './copy/snippets';
import { registerCopy, type PageCopyTables } from './copy-tables';

export const PAGE_COPY: PageCopyTables = {
  general: GENERAL_COPY,
  account: ACCOUNT_COPY,
  about: ABOUT_COPY,
  profiles: PROFILES_COPY,
  snippets: SNIPPETS_COPY,
  shortcuts: SHORTCUTS_COPY,
  history: HISTORY_COPY,
  apiKeys: API_KEYS_COPY,
  island: ISLAND_COPY,
  languages: LANGUAGES_COPY,
  onboarding: ONBOARDING_COPY,
  changelog: CHANGELOG_COPY,
  dictionary: DICTIONARY_COPY,
  resetDialog: RESET_DIALOG_COPY,
};

export function registerAllCopy(): void {
  registerCopy(PAGE_COPY);
}
