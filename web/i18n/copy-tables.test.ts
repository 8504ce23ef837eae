import { describe, expect, it, vi } from 'vitest';
import { registerAllCopy } from './all-copy';
import { COPY } from './copy-tables';

registerAllCopy();

type Leaf = { path: string; value: string | readonly string[] };

function leaves(node: unknown, prefix = ''): Leaf[] {
  if (typeof node === 'string' || Array.isArray(node)) return [{ path: prefix, value: node as string }];
  return Object.entries(node as Record<string, unknown>).flatMap(([k, v]) => leaves(v, prefix ? `${prefix}.${k}` : k));
}

function texts(l: Leaf): string[] {
  return Array.isArray(l.value) ? [...l.value] : [l.value as string];
}

const fr = leaves(COPY.fr);
const en = leaves(COPY.en);
const byPath = (ls: Leaf[]) => new Map(ls.map((l) => [l.path, l.value]));
const frMap = byPath(fr);
const enMap = byPath(en);

// Texts that are empty on purpose: the quit body has no prefix.
const EMPTY_ON_PURPOSE = new Set(['quit.bodyPrefix']);

describe('copy tables', () => {
  it('both languages hold the same key paths in the same order', () => {
    expect(fr.map((l) => l.path)).toEqual(en.map((l) => l.path));
  });

  it('both languages hold the same sections, each with as many texts', () => {
    expect(Object.keys(COPY.fr)).toEqual(Object.keys(COPY.en));
    for (const section of Object.keys(COPY.en) as (keyof typeof COPY.en)[]) {
      const count = (lang: 'fr' | 'en') => leaves(COPY[lang][section]).flatMap(texts).length;
      expect(count('fr'), section).toBe(count('en'));
    }
  });

  it('every text is a non-empty string, the only array being the three Windows labels', () => {
    const arrays = en.filter((l) => Array.isArray(l.value)).map((l) => l.path);
    expect(arrays).toEqual(['onboarding.welcome.metaWindows']);
    expect((frMap.get('onboarding.welcome.metaWindows') as string[]).length).toBe(3);
    for (const ls of [fr, en]) {
      for (const l of ls) {
        for (const t of texts(l)) {
          expect(typeof t, l.path).toBe('string');
          if (!EMPTY_ON_PURPOSE.has(l.path)) expect(t.trim(), l.path).not.toBe('');
        }
      }
    }
  });

  it('keeps every placeholder in both languages', () => {
    const placeholders = (t: string) => (t.match(/\{[a-z]+\}/gi) ?? []).sort();
    const seen: string[] = [];
    for (const [path, value] of enMap) {
      const e = texts({ path, value }).map(placeholders);
      const f = texts({ path, value: frMap.get(path)! }).map(placeholders);
      expect(f, path).toEqual(e);
      if (e.flat().length) seen.push(path);
    }
    expect(seen.sort()).toEqual(['history.pendingSync.many', 'languages.autoWithDefaults', 'languages.selectedCount', 'toasts.dictation.shortcutUnavailable']);
  });

  it('prefix and suffix pieces carry the same outer blanks in both languages', () => {
    for (const [path, value] of enMap) {
      if (typeof value !== 'string') continue;
      const f = frMap.get(path) as string;
      const key = path.split('.').pop()!;
      // Quotation pieces differ by design: "…" in English, « … » in French.
      if (key.startsWith('conflict')) continue;
      if (/Prefix$|^prefix$|versionLabel|cardAria(Add|Remove)/.test(key)) {
        expect(/\s$/.test(f), `${path} ends with a blank`).toBe(/\s$/.test(value));
      }
      if (/Suffix$|^suffix$/.test(key)) {
        expect(/^\s/.test(f), `${path} starts with a blank`).toBe(/^\s/.test(value));
      }
    }
  });

  it('French puts a non-breaking space before double punctuation', () => {
    for (const l of fr) {
      for (const t of texts(l)) {
        expect(t, l.path).not.toMatch(/ [?!:;»]|« /);
        expect(t, l.path).not.toMatch(/[^\s\u00a0\u202f(][?!;»]|[^\s\u00a0\u202f/\d][:](?!\/)/);
      }
    }
  });

  it('English texts are stored exactly as the product shows them', () => {
    const samples: Array<[string, string]> = [
      ['general.header.subtitle', 'App preferences. Changes apply instantly.'],
      ['general.audio.keepWarm.hintWindows', 'Keeps the microphone ready for 15 seconds after each dictation so the next one starts faster.'],
      ['general.updates.currentVersion.statusUpToDate', "You're on the latest release."],
      ['quit.bodySuffix', ' in progress. Quitting now will end the current session.'],
      ['updater.sessionDialog.bodySuffix', ' in progress. Installing will end the current session.'],
      ['history.pendingSync.many', '{count} dictations waiting to sync'],
      ['history.list.bucketThisMonth', 'THIS MONTH'],
      ['history.empty.hintAnywhereWindows', 'anywhere on your PC'],
      ['island.copied.hint', 'PASTE IT WHEREVER YOU WANT'],
      ['island.sttBlocked.no_credit', 'SONIOX CREDIT EXHAUSTED'],
      ['languages.autoWithDefaults', 'Automatic (default: {list})'],
      ['shortcuts.capture.messageOk', '✓ Available — click Save to apply.'],
      ['snippets.editor.validation.conflictPrefix', 'Trigger "'],
      ['dictionary.editor.validation.conflictSuffix', '" already exists.'],
      ['onboarding.sonioxKey.eyebrowWindows', 'Step 4 of 4 · Your Soniox key'],
      ['profiles.editor.modelOptions.opus', 'Opus 4.7 — best'],
      ['toasts.dictation.polishDisabled', 'Polish disabled — add an Anthropic key in Settings → API keys.'],
      ['chrome.headerBack', 'Back'],
    ];
    for (const [path, text] of samples) expect(enMap.get(path), path).toBe(text);
    expect(enMap.get('onboarding.welcome.metaWindows')).toEqual(['① Microphone', '② Hotkey test', '③ Notifications']);
  });

  it('French quit texts and the French conflict pieces read as the product shows them', () => {
    expect(COPY.fr.quit.title).toBe('Quitter Sorvel\u00a0?');
    expect(COPY.fr.quit.confirm).toBe('Quitter');
    expect(COPY.fr.quit.cancel).toBe('Rester');
    expect(COPY.fr.changelog.tags).toEqual({ latest: 'DERNIÈRE', major: 'MAJEUR', minor: 'MINEUR', patch: 'CORRECTIF' });
    expect(COPY.fr.toasts.dictation.failed).toBe('Échec de la dictée. Réessaie.');
  });

  it('is frozen', () => {
    expect(Object.isFrozen(COPY.en.general.header)).toBe(true);
    expect(() => {
      (COPY.en.general.header as { title: string }).title = 'x';
    }).toThrow();
  });
});

describe('page sections', () => {
  // A fresh copy of the module: nothing registered yet.
  async function freshTables() {
    vi.resetModules();
    return import('./copy-tables');
  }

  it('the first screen reads its own sections with no page section registered', async () => {
    const { COPY: fresh, isCopyRegistered } = await freshTables();
    expect(isCopyRegistered('history')).toBe(false);
    expect(fresh.en.signIn).toEqual(COPY.en.signIn);
    expect(fresh.fr.nav).toEqual(COPY.fr.nav);
    expect(fresh.en.toasts).toEqual(COPY.en.toasts);
    expect(() => fresh.en.history).toThrow(/"history" copy was read before a module registered it/);
  });

  it('a registered section reads in both languages, frozen, and registering it again changes nothing', async () => {
    const { COPY: fresh, registerCopy } = await freshTables();
    const { HISTORY_COPY } = await import('./copy/history');
    registerCopy({ history: HISTORY_COPY });
    expect(fresh.en.history.header.title).toBe('Dictations');
    expect(fresh.fr.history).toBe(HISTORY_COPY.fr);
    expect(Object.isFrozen(fresh.fr.history.header)).toBe(true);
    registerCopy({ history: HISTORY_COPY });
    expect(fresh.en.history).toBe(HISTORY_COPY.en);
    expect(() => fresh.en.general).toThrow(/"general"/);
  });
});
