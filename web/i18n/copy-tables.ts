// The copy tables: every text the front end shows, in French and English
// with the same keys. Each section lives in ./copy/.
//
// Only the first screen's sections (sign-in, the window's chrome, the toasts
// and dialogs of the boots) load with the page. Every other section travels
// with the script that shows it: a module reading one registers it at its top
// (`registerCopy({ history: HISTORY_COPY })`), so the texts are there before
// anything of that module renders. Reading a section nobody registered throws.
import type { ABOUT_COPY } from './copy/about';
import type { ACCOUNT_COPY } from './copy/account';
import type { API_KEYS_COPY } from './copy/api-keys';
import type { CHANGELOG_COPY } from './copy/changelog';
import type { DICTIONARY_COPY } from './copy/dictionary';
import type { GENERAL_COPY } from './copy/general';
import type { HISTORY_COPY } from './copy/history';
import type { ISLAND_COPY } from './copy/island';
import type { LANGUAGES_COPY } from './copy/languages';
import type { ONBOARDING_COPY } from './copy/onboarding';
import type { PROFILES_COPY } from './copy/profiles';
import { QUIT_COPY } from './copy/quit';
import type { RESET_DIALOG_COPY } from './copy/reset-dialog';
import type { SHORTCUTS_COPY } from './copy/shortcuts';
import {
  CALENDARS_COPY,
  CHROME_COPY,
  MEETINGS_COPY,
  NAV_COPY,
  SIGN_IN_COPY,
  TOAST_COPY,
  TRANSCRIPTS_COPY,
} from './copy/small';
import type { SNIPPETS_COPY } from './copy/snippets';
import { UPDATER_COPY } from './copy/updater';

type CopyLang = 'fr' | 'en';

const FIRST_SCREEN_TABLES = {
  quit: QUIT_COPY,
  updater: UPDATER_COPY,
  meetings: MEETINGS_COPY,
  transcripts: TRANSCRIPTS_COPY,
  calendars: CALENDARS_COPY,
  nav: NAV_COPY,
  chrome: CHROME_COPY,
  signIn: SIGN_IN_COPY,
  toasts: TOAST_COPY,
};

/** The sections that load with the scripts showing them. */
export interface PageCopyTables {
  general: typeof GENERAL_COPY;
  account: typeof ACCOUNT_COPY;
  about: typeof ABOUT_COPY;
  profiles: typeof PROFILES_COPY;
  snippets: typeof SNIPPETS_COPY;
  shortcuts: typeof SHORTCUTS_COPY;
  history: typeof HISTORY_COPY;
  apiKeys: typeof API_KEYS_COPY;
  island: typeof ISLAND_COPY;
  languages: typeof LANGUAGES_COPY;
  onboarding: typeof ONBOARDING_COPY;
  changelog: typeof CHANGELOG_COPY;
  dictionary: typeof DICTIONARY_COPY;
  resetDialog: typeof RESET_DIALOG_COPY;
}

type Tables = typeof FIRST_SCREEN_TABLES & PageCopyTables;
type SectionName = keyof Tables;

/** The whole copy of one language. */
export type Copy = { readonly [K in SectionName]: Tables[K]['en'] };

// Every section in the order the copy lists them; typed so that a section
// missing here or left out of `Copy` is a compile error.
const SECTION_KINDS: { readonly [K in SectionName]: K extends keyof PageCopyTables ? 'page' : 'first-screen' } = {
  general: 'page',
  account: 'page',
  about: 'page',
  quit: 'first-screen',
  updater: 'first-screen',
  profiles: 'page',
  snippets: 'page',
  shortcuts: 'page',
  history: 'page',
  apiKeys: 'page',
  island: 'page',
  languages: 'page',
  onboarding: 'page',
  changelog: 'page',
  dictionary: 'page',
  meetings: 'first-screen',
  transcripts: 'first-screen',
  calendars: 'first-screen',
  nav: 'first-screen',
  chrome: 'first-screen',
  resetDialog: 'page',
  signIn: 'first-screen',
  toasts: 'first-screen',
};

const registered: { [K in keyof PageCopyTables]?: PageCopyTables[K] } = {};

/** Makes page sections readable through `COPY`, `useCopy()` and `getCurrentCopy()`. Registering again is harmless. */
export function registerCopy(tables: { readonly [K in keyof PageCopyTables]?: PageCopyTables[K] }): void {
  for (const name of Object.keys(tables) as (keyof PageCopyTables)[]) {
    const table = tables[name];
    if (!table || registered[name] === table) continue;
    deepFreeze(table);
    (registered as Record<string, unknown>)[name] = table;
  }
}

/** Whether a page section has been registered (tests, and code that may run before its page). */
export function isCopyRegistered(name: keyof PageCopyTables): boolean {
  return registered[name] !== undefined;
}

function languageView(lang: CopyLang): Copy {
  const view = {} as Record<string, unknown>;
  for (const name of Object.keys(SECTION_KINDS) as SectionName[]) {
    if (SECTION_KINDS[name] === 'first-screen') {
      view[name] = deepFreeze(FIRST_SCREEN_TABLES[name as keyof typeof FIRST_SCREEN_TABLES][lang]);
      continue;
    }
    Object.defineProperty(view, name, {
      enumerable: true,
      get() {
        const table = registered[name as keyof PageCopyTables];
        if (!table) throw new Error(`The "${name}" copy was read before a module registered it`);
        return table[lang];
      },
    });
  }
  return Object.freeze(view) as Copy;
}

export const COPY: { readonly fr: Copy; readonly en: Copy } = Object.freeze({
  fr: languageView('fr'),
  en: languageView('en'),
});

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    for (const v of Object.values(value as object)) deepFreeze(v);
    Object.freeze(value);
  }
  return value;
}
