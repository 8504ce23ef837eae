import { useRef, type KeyboardEvent } from 'react';

import { useI18n } from '@/i18n';
import { cn, Tag, TagClose, TagLabel } from '@/ui';
import { DEFAULT_MAX, flushVariant, VARIANT_MAX } from './dictionary-form';
import { DICTIONARY_COPY } from '@/i18n/copy/dictionary';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ dictionary: DICTIONARY_COPY });

export interface VariantsInputProps {
  id?: string;
  variants: string[];
  onChange: (variants: string[]) => void;
  /** The text typed and not yet a variant; the owner keeps it so Save can take it too. */
  text: string;
  onTextChange: (text: string) => void;
  max?: number;
}

/** Removable tags followed by an input: Enter, a comma or leaving it turns the text into a variant. */
export function VariantsInput({ id, variants, onChange, text, onTextChange, max = DEFAULT_MAX }: VariantsInputProps) {
  const t = useI18n().t.dictionary.editor.variants;
  const inputRef = useRef<HTMLInputElement>(null);
  const full = variants.length >= max;

  const flush = () => {
    const next = flushVariant(variants, text, max);
    if (next.length !== variants.length) onChange(next);
    onTextChange('');
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    // An input method composing (CJK) uses Enter and commas itself.
    if (e.nativeEvent.isComposing || e.key === 'Process' || e.keyCode === 229) return;
    if (e.key === 'Enter' || e.key === ',') {
      e.preventDefault();
      flush();
    } else if (e.key === 'Backspace' && text === '' && variants.length > 0) {
      e.preventDefault();
      onChange(variants.slice(0, -1));
    }
  };

  return (
    <div
      data-slot="variants-input"
      onClick={() => inputRef.current?.focus()}
      className={cn(
        'flex min-h-[34px] w-full cursor-text flex-wrap items-center gap-1.5 rounded-sm border-3 border-border bg-canvas px-1.5 py-1 kit-shadow [--sh:2px]',
        'focus-within:border-accent focus-within:[--sh-color:var(--accent-color)]',
      )}
    >
      {variants.map((v, i) => (
        <Tag key={`${i}-${v}`} size="sm" className="font-mono">
          <TagLabel>{v}</TagLabel>
          <TagClose
            onClick={(e) => {
              e.stopPropagation();
              onChange(variants.filter((_, j) => j !== i));
            }}
          />
        </Tag>
      ))}
      <input
        id={id}
        ref={inputRef}
        value={text}
        maxLength={VARIANT_MAX}
        disabled={full}
        placeholder={full ? t.atCapPrefix + max : t.placeholder}
        onChange={(e) => onTextChange(e.target.value)}
        onKeyDown={onKeyDown}
        onBlur={flush}
        className="h-6 min-w-[140px] flex-1 bg-transparent px-1 font-mono text-sm text-foreground placeholder:text-disabled disabled:cursor-not-allowed"
      />
    </div>
  );
}
