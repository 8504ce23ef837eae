import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';

import { I18nProvider } from '@/i18n';
import { VariantsInput } from './variants-input';

function Box({ initial = [] as string[] }) {
  const [variants, setVariants] = useState(initial);
  const [text, setText] = useState('');
  return (
    <I18nProvider defaultLang="en">
      <VariantsInput variants={variants} onChange={setVariants} text={text} onTextChange={setText} />
      <output>{JSON.stringify(variants)}</output>
    </I18nProvider>
  );
}

type Step =
  | { type: string }
  | { key: string; composing?: boolean }
  | { paste: string }
  | { blur: true }
  | { removeTag: number };

function run(steps: Step[], initial: string[] = []) {
  localStorage.setItem('sorvel:lang', 'en');
  render(<Box initial={initial} />);
  const input = () => screen.getByRole('textbox');
  for (const step of steps) {
    if ('type' in step) fireEvent.change(input(), { target: { value: (input() as HTMLInputElement).value + step.type } });
    else if ('paste' in step) fireEvent.change(input(), { target: { value: step.paste } });
    else if ('blur' in step) fireEvent.blur(input());
    else if ('removeTag' in step) fireEvent.click(screen.getAllByRole('button', { name: 'Remove' })[step.removeTag]!);
    else fireEvent.keyDown(input(), { key: step.key, isComposing: !!step.composing, keyCode: step.composing ? 229 : 0 });
  }
  return { variants: JSON.parse(screen.getByRole('status').textContent!) as string[], input: input() as HTMLInputElement };
}

describe('the variants box', () => {
  it.each<[string, Step[], string[], string, string[]?]>([
    ['a comma adds what was typed', [{ type: 'k8s' }, { key: ',' }], ['k8s'], ''],
    ['Enter adds it', [{ type: ' kube ' }, { key: 'Enter' }], ['kube'], ''],
    ['a duplicate with another case adds nothing and empties the input', [{ type: 'k8s' }, { key: ',' }, { type: 'K8S' }, { key: 'Enter' }], ['k8s'], ''],
    ['a pasted list stays one variant', [{ paste: 'a,b' }, { key: 'Enter' }], ['a,b'], ''],
    ['only one trailing comma goes', [{ paste: 'x,,' }, { key: 'Enter' }], ['x,'], ''],
    ['blanks only add nothing', [{ paste: '   ' }, { key: 'Enter' }], [], ''],
    ['leaving the box adds the text', [{ type: 'cube' }, { blur: true }], ['cube'], ''],
    ['Enter while an input method composes is left to it', [{ type: 'くべ' }, { key: 'Enter', composing: true }], [], 'くべ'],
    ['a comma while composing too', [{ type: 'く' }, { key: ',', composing: true }], [], 'く'],
    ['Backspace on an empty input removes the last variant', [{ key: 'Backspace' }], ['one'], '', ['one', 'two']],
    ['Backspace with no variants does nothing', [{ key: 'Backspace' }], [], ''],
    ['Backspace with text only edits the text', [{ type: 'ab' }, { key: 'Backspace' }], ['one'], 'ab', ['one']],
    ['a tag\'s close button removes that one', [{ removeTag: 0 }], ['two'], '', ['one', 'two']],
  ])('%s', (_name, steps, variants, left, initial = []) => {
    const result = run(steps, initial);
    expect(result.variants).toEqual(variants);
    expect(result.input.value).toBe(left);
  });

  it('Enter and comma do not reach the form when they add a variant', () => {
    render(<Box />);
    const input = screen.getByRole('textbox');
    fireEvent.change(input, { target: { value: 'k8s' } });
    expect(fireEvent.keyDown(input, { key: 'Enter' })).toBe(false);
    expect(fireEvent.keyDown(input, { key: ',' })).toBe(false);
  });

  it('is disabled at 10 with "Maximum 10", and enabled again when one goes', () => {
    const ten = Array.from({ length: 10 }, (_, i) => `v${i}`);
    render(<Box initial={ten} />);
    const input = screen.getByRole('textbox');
    expect(input).toBeDisabled();
    expect(input).toHaveAttribute('placeholder', 'Maximum 10');
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove' })[3]!);
    expect(input).toBeEnabled();
    expect(input).toHaveAttribute('placeholder', 'Type a mis-hearing, press Enter…');
  });
});
