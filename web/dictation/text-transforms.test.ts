// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { applyDictionary, expandTriggers } from './text-transforms';
import type { DictionaryEntry, Snippet } from './ports';

const entry = (term: string, ...variants: string[]): DictionaryEntry => ({ id: `e-${term}`, term, variants });
const snippet = (triggerPhrase: string, expansion: string, caseSensitive = false, id = 's1'): Snippet => ({
  id,
  triggerPhrase,
  expansion,
  caseSensitive,
});

describe('applyDictionary', () => {
  it.each([
    ['case ignored, every match', 'kuber netes et Kuber Netes', [entry('Kubernetes', 'kuber netes')], 'Kubernetes et Kubernetes'],
    ['no match inside a word', 'network internet', [entry('NET', 'net')], 'network internet'],
    ['match before blank, stop, comma, apostrophe', 'net net. net, net\'s', [entry('NET', 'net')], "NET NET. NET, NET's"],
    // Accented letters are word characters.
    ['variant ending in an accent before a blank', 'un café noir', [entry('Café', 'café')], 'un Café noir'],
    ['variant ending in an accent at the end', 'un café', [entry('Café', 'café')], 'un Café'],
    ['variant starting with an accent', 'toute l équipe arrive', [entry('Équipe', 'équipe')], 'toute l Équipe arrive'],
    ['variant with apostrophe, French elision', "c'est l'équipe", [entry("l'Équipe", "l'équipe")], "c'est l'Équipe"],
    ['no match inside a word next to an accent', 'le réseau et un seau', [entry('SEAU', 'seau')], 'le réseau et un SEAU'],
    ['no match before an accented letter', 'seaué seau', [entry('SEAU', 'seau')], 'seaué SEAU'],
    ['digits of other scripts are word characters', 'net٣ net', [entry('NET', 'net')], 'net٣ NET'],
    ['accented case folding', 'ÉCOLE école', [entry('École', 'école')], 'École École'],
    // A pattern ending in a non-word character needs a word character after it.
    ['c++ only before a word character', 'c++ c++x', [entry('C++', 'c++')], 'c++ C++x'],
    ['metacharacters are literal', 'a.b axb (x) x', [entry('AB', 'a.b'), entry('X', '(x)')], 'AB axb (x) x'],
    ['term inserted verbatim', 'acme', [entry('$&$1 & co', 'acme')], '$&$1 & co'],
    ['later entry re-matches an earlier term', 'jay ess', [entry('JS', 'jay ess'), entry('JavaScript', 'JS')], 'JavaScript'],
    ['first pattern wins an overlap', 'new york city', [entry('NYC', 'new york city'), entry('NY', 'new york')], 'NYC'],
    ['empty variants skipped', 'a b', [entry('X', '', 'b')], 'a X'],
    ['empty transcript', '', [entry('X', 'x')], ''],
    ['no entries', 'text', [], 'text'],
  ])('%s', (_name, text, entries, expected) => {
    expect(applyDictionary(text, entries).result).toBe(expected);
  });

  // A keyboard or a paste may give "é" as one code point or as "e" and a
  // combining accent; the speech service sends the composed form.
  describe('accents however they are encoded', () => {
    const composed = 'caf\u00e9 cr\u00e8me';
    const decomposed = 'cafe\u0301 cre\u0300me';
    it.each([
      ['composed variant, composed text', composed, composed],
      ['decomposed variant, composed text', decomposed, composed],
      ['composed variant, decomposed text', composed, decomposed],
      ['decomposed variant, decomposed text', decomposed, decomposed],
    ])('%s', (_name, variant, said) => {
      const { result, replacements } = applyDictionary(`un ${said} s'il vous pla\u00eet`, [entry('Caf\u00e9 Cr\u00e8me', variant)]);
      expect(result).toBe("un Caf\u00e9 Cr\u00e8me s'il vous pla\u00eet");
      expect(replacements).toEqual([{ from: composed, to: 'Caf\u00e9 Cr\u00e8me', index: 3 }]);
    });

    it('a term typed decomposed is written composed, and a variant of a later entry still finds it', () => {
      const { result } = applyDictionary('le resto', [entry('caf\u00e9', 'resto'), entry('Le Caf\u00e9', 'le cafe\u0301')]);
      expect(result).toBe('Le Caf\u00e9');
    });

    it('a snippet trigger typed decomposed matches the composed transcript', () => {
      expect(expandTriggers('mon adresse \u00e0 Paris', [snippet('adresse a\u0300 Paris', '12 rue Lamarck')]).result).toBe('mon 12 rue Lamarck');
    });
  });

  it('records each match with the text as it stood', () => {
    const { replacements } = applyDictionary('kuber netes et Kuber Netes', [entry('Kubernetes', 'kuber netes')]);
    expect(replacements).toEqual([
      { from: 'kuber netes', to: 'Kubernetes', index: 0 },
      { from: 'Kuber Netes', to: 'Kubernetes', index: 15 },
    ]);
  });

  it('gives offsets in UTF-16 units of the intermediate text', () => {
    // The first pattern shortens the text; the second's index refers to the shortened text.
    const { result, replacements } = applyDictionary('😀 long phrase ici là', [entry('LP', 'long phrase'), entry('L', 'là')]);
    expect(result).toBe('😀 LP ici L');
    expect(replacements).toEqual([
      { from: 'long phrase', to: 'LP', index: 3 },
      { from: 'là', to: 'L', index: 10 },
    ]);
  });

  it('records nothing when nothing matches', () => {
    expect(applyDictionary('', [])).toEqual({ result: '', replacements: [] });
  });
});

describe('expandTriggers', () => {
  it.each([
    ['blank trigger skipped', 'a   b', [snippet('   ', 'X')], 'a   b'],
    ['trigger trimmed', 'send my address now', [snippet('  my address  ', '1 rue de la Paix')], 'send 1 rue de la Paix now'],
    ['case-sensitive leaves other case', 'asap ASAP', [snippet('ASAP', 'as soon as possible', true)], 'asap as soon as possible'],
    ['case-insensitive replaces both', 'asap ASAP', [snippet('ASAP', 'soon', false)], 'soon soon'],
    ['metacharacters literal', 'a.b axb', [snippet('a.b', 'Y')], 'Y axb'],
    ['parentheses literal', '(x) x', [snippet('(x)', 'Y')], '(x) x'],
    ['accented trigger at the end', 'merci à bientôt', [snippet('à bientôt', 'À très vite !')], 'merci À très vite !'],
    ['not inside an accented word', 'prévu vu', [snippet('vu', 'VU')], 'prévu VU'],
    ['expansion inserted verbatim', 'sig', [snippet('sig', '$1 $& $$')], '$1 $& $$'],
    ['sequential: later snippet sees earlier expansion', 'hi', [snippet('hi', 'hello there', false, 'a'), snippet('there', 'world', false, 'b')], 'hello world'],
  ])('%s', (_name, text, snippets, expected) => {
    expect(expandTriggers(text, snippets).result).toBe(expected);
  });

  it('records the trimmed trigger, snippet and offset', () => {
    const { expansions } = expandTriggers('x my address', [snippet(' my address ', 'ADDR', false, 'sn')]);
    expect(expansions).toEqual([{ snippetId: 'sn', triggerPhrase: 'my address', expansion: 'ADDR', index: 2 }]);
  });
});
