import { describe, expect, it } from 'vitest';

import { buildPreview, cutExpansion, EMPTY, EXPANSION_MAX, formToInput, localProblem, type SnippetForm } from './snippet-form';

const form = (patch: Partial<SnippetForm>): SnippetForm => ({ ...EMPTY, expansion: 'https://cal.example/ana', ...patch });

describe('the checks made before asking the backend', () => {
  it.each([
    ['', 'triggerTooShort'],
    ['a', 'triggerTooShort'],
    [' a ', 'triggerTooShort'],
    ['   ', 'triggerTooShort'],
    ['ab', null],
    ['x'.repeat(101), 'triggerTooLong'],
    ['x'.repeat(100), null],
    ['#sig', 'triggerEdges'],
    ['c++', 'triggerEdges'],
    ['mon calendly!', 'triggerEdges'],
    ['(adresse)', 'triggerEdges'],
    ['mon calendly', null],
    ['café crème', null],
    ['été', null],
    ['Zürich office', null],
    ['мой адрес', null],
    ['c2c', null],
  ] as const)('trigger %j → %s', (triggerPhrase, problem) => {
    expect(localProblem(form({ triggerPhrase }), null)).toBe(problem);
  });

  it.each([
    [' \n ', 'expansionRequired'],
    ['', 'expansionRequired'],
    ['  x  ', null],
  ] as const)('expansion %j → %s', (expansion, problem) => {
    expect(localProblem(form({ triggerPhrase: 'ab', expansion }), null)).toBe(problem);
  });

  it('keeps the expansion as typed and trims only the trigger', () => {
    expect(formToInput(form({ triggerPhrase: '  mon lien ', expansion: '  x\n' }))).toEqual({
      triggerPhrase: 'mon lien',
      expansion: '  x\n',
      caseSensitive: false,
      scope: { type: 'global' },
    });
  });

  it.each([
    [{ type: 'profiles' as const, profileIds: [] }, new Set(['p1']), 'profilesRequired'],
    [{ type: 'profiles' as const, profileIds: ['p1'] }, new Set(['p1']), null],
    [{ type: 'profiles' as const, profileIds: ['p1', 'gone'] }, new Set(['p1']), 'staleProfiles'],
    [{ type: 'profiles' as const, profileIds: ['gone'] }, null, null],
  ])('scope %j with profiles %j → %s', (scope, known, problem) => {
    expect(localProblem(form({ triggerPhrase: 'ab', scope }), known)).toBe(problem);
  });
});

describe('cutExpansion', () => {
  it('cuts at 10,000 units', () => {
    expect(cutExpansion('x'.repeat(11_000))).toHaveLength(EXPANSION_MAX);
  });
  it('never leaves half of a surrogate pair', () => {
    const text = 'x'.repeat(EXPANSION_MAX - 1) + '😀' + 'tail';
    const cut = cutExpansion(text);
    expect(cut).toBe('x'.repeat(EXPANSION_MAX - 1));
    expect(cutExpansion('x'.repeat(EXPANSION_MAX - 2) + '😀' + 'y')).toHaveLength(EXPANSION_MAX);
  });
});

describe('buildPreview', () => {
  const sample = { prefix: "Here's ", suffix: ', perfect for you.', fallback: '(your trigger)' };
  const text = (p: { before: string; mark: string; after: string }) => p.before + '[' + p.mark + ']' + p.after;

  it.each([
    [{ triggerPhrase: 'mon calendly', expansion: 'https://cal.example/ana' }, true, "Here's [mon calendly], perfect for you.", "Here's [https://cal.example/ana], perfect for you."],
    [{ triggerPhrase: '#tag', expansion: 'x y' }, false, "Here's [#tag], perfect for you.", "Here's #tag, perfect for you.[]"],
    // A dot is a dot: no pattern behaviour in matching or highlighting.
    [{ triggerPhrase: 'a.b', expansion: 'A-B' }, true, "Here's [a.b], perfect for you.", "Here's [A-B], perfect for you."],
    [{ triggerPhrase: 'ABC', expansion: 'alphabet', caseSensitive: true }, true, "Here's [ABC], perfect for you.", "Here's [alphabet], perfect for you."],
    [{ triggerPhrase: '$1 deal', expansion: '$& cost' }, false, "Here's [$1 deal], perfect for you.", "Here's $1 deal, perfect for you.[]"],
    [{ triggerPhrase: 'deal $1', expansion: '$& cost' }, true, "Here's [deal $1], perfect for you.", "Here's [$& cost], perfect for you."],
    [{ triggerPhrase: 'mon lien', expansion: '$& <b>x</b>' }, true, "Here's [mon lien], perfect for you.", "Here's [$& <b>x</b>], perfect for you."],
  ])('%j', (patch, matched, spoken, inserted) => {
    const p = buildPreview(form(patch), sample);
    expect(p.matched).toBe(matched);
    expect(text(p.spoken)).toBe(spoken);
    expect(text(p.inserted)).toBe(inserted);
  });
});
