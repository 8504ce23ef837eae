// The editor's rules and the list's derived texts and colours.
import { describe, expect, it } from 'vitest';

import { PROFILES_COPY } from '@/i18n/copy/profiles';
import {
  addPattern,
  canSubmit,
  emptyForm,
  filterApps,
  formToInput,
  hashIndex,
  initialOf,
  languagesBadge,
  matcherSummary,
  MAX_PATTERN_LENGTH,
  parsePriority,
  profileToForm,
  TILE_COLORS,
  type ProfileForm,
} from './profile-model';
import type { Profile } from '@/app/lists/profiles';

const form = (over: Partial<ProfileForm>): ProfileForm => ({ ...emptyForm(), name: 'Mail', promptContent: 'Be brief.', ...over });

describe('canSubmit', () => {
  it.each([
    ['blank name', form({ name: '', customPatterns: ['a.com/*'] }), false, false],
    ['name of spaces', form({ name: '   ', customPatterns: ['a.com/*'] }), false, false],
    ['blank instruction', form({ promptContent: ' \n ', customPatterns: ['a.com/*'] }), false, false],
    ['default profile with no matcher', form({}), true, true],
    ['new profile with only one pattern', form({ customPatterns: ['docs.example.com/*'] }), false, true],
    ['new profile with one known app', form({ appIds: ['slack'] }), false, true],
    ['new profile with nothing to match', form({}), false, false],
    ['only an id the catalogue does not know', form({ appIds: ['not-in-catalogue'] }), false, false],
  ])('%s', (_name, f, isDefault, ok) => {
    expect(canSubmit(f, isDefault)).toBe(ok);
  });
});

describe('formToInput and priority entry', () => {
  const profile: Profile = {
    id: 'p1',
    name: 'Work',
    priority: 5,
    isDefault: false,
    promptContent: 'Formal.',
    languages: ['fr'],
    cleanupEnabled: true,
    cleanupModel: null,
    matcher: { appIds: ['slack'], customPatterns: ['x.com/*'] },
    createdAt: new Date(0),
  };

  it('trims the name, keeps a null model, never sends isDefault or createdAt, copies the matcher lists', () => {
    const f = profileToForm(profile);
    f.name = '  Work  ';
    const input = formToInput(f, 'p1');
    expect(input).toEqual({
      id: 'p1',
      name: 'Work',
      priority: 5,
      promptContent: 'Formal.',
      languages: ['fr'],
      cleanupEnabled: true,
      cleanupModel: null,
      matcher: { appIds: ['slack'], customPatterns: ['x.com/*'] },
    });
    f.appIds.push('gmail');
    expect(profile.matcher.appIds).toEqual(['slack']);
    expect('id' in formToInput(f)).toBe(false);
  });

  it.each([
    ['', 0],
    ['abc', 0],
    ['42', 42],
    ['2.5', 2],
    ['-3', 0],
    ['1e6', 1000],
    ['1000', 1000],
    [' 7 ', 7],
  ])('typed %j → %i', (text, priority) => {
    expect(parsePriority(text)).toBe(priority);
    expect(formToInput(form({ priority: parsePriority(text) })).priority).toBe(priority);
  });

  it('clamps a priority set any other way on the way out', () => {
    expect(formToInput(form({ priority: 5000.7 })).priority).toBe(1000);
    expect(formToInput(form({ priority: Number.NaN })).priority).toBe(0);
  });
});

describe('custom patterns', () => {
  it.each([
    ['trimmed', [], '  docs.example.com/*  ', ['docs.example.com/*']],
    ['an exact duplicate is ignored', ['a.com/*'], 'a.com/*', ['a.com/*']],
    ['star runs collapse', [], 'a.com/**/b***', ['a.com/*/b*']],
    ['empty is ignored', ['a.com'], '   ', ['a.com']],
    ['too long is ignored', [], `${'a'.repeat(MAX_PATTERN_LENGTH)}.com`, []],
  ])('%s', (_name, before, typed, after) => {
    expect(addPattern(before, typed)).toEqual(after);
  });
});

describe('tiles and initials', () => {
  it.each([
    ['', 0],
    ['a', 6],
    ['hello', 0],
    ['polygenelubricants', 2],
  ])('hashIndex(%j) = %i', (name, index) => {
    expect(hashIndex(name)).toBe(index);
  });

  it('gives the same name the same colour and maps the index onto the seven colours in order', () => {
    expect(hashIndex('Slack work')).toBe(hashIndex('Slack work'));
    expect(TILE_COLORS[hashIndex('polygenelubricants')]).toBe('blue');
    expect(TILE_COLORS[hashIndex('a')]).toBe('red');
  });

  it.each([
    ['😀 Fun', '😀'],
    ['  émile', 'É'],
    ['', '?'],
    ['   ', '?'],
  ])('initialOf(%j) = %j', (name, initial) => {
    expect(initialOf(name)).toBe(initial);
  });
});

describe('matcherSummary and the languages badge', () => {
  const matcher = (appIds: string[], customPatterns: string[]) => ({ appIds, customPatterns });
  it.each([
    ['en', matcher(['slack', 'gmail', 'not-in-catalogue'], ['a/*', 'b/*']), 'Slack · Gmail + 2 custom URLs'],
    ['en', matcher(['slack', 'gmail'], ['a/*']), 'Slack · Gmail + 1 custom URL'],
    ['fr', matcher(['slack', 'gmail'], ['a/*']), 'Slack · Gmail + 1 URL personnalisée'],
    ['fr', matcher([], ['a/*', 'b/*']), '2 URL personnalisées'],
    ['en', matcher(['not-in-catalogue'], []), ''],
  ] as const)('%s %j', (lang, m, text) => {
    expect(matcherSummary(m, PROFILES_COPY[lang].matcherSummary)).toBe(text);
  });

  it.each([
    [[], 'Auto'],
    [['fr', 'de'], 'FR · DE'],
  ])('%j → %s', (languages, text) => {
    expect(languagesBadge(languages, 'Auto')).toBe(text);
  });
});

describe('filterApps', () => {
  const names = (apps: { name: string }[]) => apps.map((a) => a.name);

  it('finds an app by its alias', () => {
    expect(names(filterApps('all', 'twitter', 'en-US'))).toEqual(['X']);
  });

  it('combines the category and the query', () => {
    expect(names(filterApps('code', 'storm', 'en-US'))).toEqual(['WebStorm']);
    expect(filterApps('mail', 'storm', 'en-US')).toEqual([]);
  });

  it('puts featured apps first, each part in collation order', () => {
    const apps = filterApps('chat', '', 'en-US');
    const featured = apps.filter((a) => a.featured);
    expect(apps.slice(0, featured.length)).toEqual(featured);
    const rest = names(apps.slice(featured.length));
    expect(rest).toEqual([...rest].sort((a, b) => new Intl.Collator('en-US').compare(a, b)));
    expect(rest.length).toBeGreaterThan(1);
  });
});
