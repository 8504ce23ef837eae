// Searchable multiple choice of speech languages. The value keeps the order in
// which languages were ticked; the trigger and the list use the list's order.
import { Check, ChevronDown } from 'lucide-react';
import { useMemo, useState } from 'react';
import { fill, SONIOX_LANGUAGES, type SpeechLanguage } from '@/i18n';
import { useI18n, type Lang } from '@/i18n/i18n';
import { Button, Input, Popover, PopoverContent, PopoverTrigger } from '@/ui';
import { cn } from '@/ui/cn';
import { LANGUAGES_COPY } from '@/i18n/copy/languages';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ languages: LANGUAGES_COPY });

export interface LanguageMultiSelectProps {
  value: readonly string[];
  onChange: (next: string[]) => void;
  allowEmpty?: boolean;
  /** Shown when nothing is chosen; defaults to "Automatic". */
  emptyLabel?: string;
  ariaLabel?: string;
  disabled?: boolean;
}

const MAX_NAMED = 3;

function labelOf(language: SpeechLanguage, lang: Lang): string {
  return lang === 'fr' ? language.labelFr : language.labelEn;
}

/** The trigger's text: the empty label, up to three names in list order, or a count. */
export function triggerLabel(value: readonly string[], lang: Lang, emptyLabel: string, countText: string): string {
  const chosen = SONIOX_LANGUAGES.filter((l) => value.includes(l.code));
  if (chosen.length === 0) return emptyLabel;
  if (chosen.length > MAX_NAMED) return fill(countText, 'count', chosen.length);
  return chosen.map((l) => labelOf(l, lang)).join(', ');
}

/** Chosen matches first, then the others, each in list order. */
export function matchingLanguages(query: string, value: readonly string[], lang: Lang): SpeechLanguage[] {
  const q = query.trim().toLowerCase();
  const matches = SONIOX_LANGUAGES.filter((l) => !q || labelOf(l, lang).toLowerCase().includes(q) || l.code.startsWith(q));
  return [...matches.filter((l) => value.includes(l.code)), ...matches.filter((l) => !value.includes(l.code))];
}

export function LanguageMultiSelect({
  value,
  onChange,
  allowEmpty = false,
  emptyLabel,
  ariaLabel,
  disabled = false,
}: LanguageMultiSelectProps) {
  const { t, lang } = useI18n();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const rows = useMemo(() => matchingLanguages(query, value, lang), [query, value, lang]);
  const label = triggerLabel(value, lang, emptyLabel ?? t.languages.autoLabel, t.languages.selectedCount);

  const toggle = (code: string) => {
    if (value.includes(code)) {
      if (value.length === 1 && !allowEmpty) return;
      onChange(value.filter((c) => c !== code));
    } else {
      onChange([...value, code]);
    }
  };

  return (
    <Popover
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (!next) setQuery('');
      }}
    >
      <PopoverTrigger asChild>
        <Button size="sm" disabled={disabled} aria-label={ariaLabel} title={label} className="max-w-[360px] justify-between">
          <span className="truncate">{label}</span>
          <ChevronDown aria-hidden="true" strokeWidth={2.5} />
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" className="w-[256px] gap-2 p-2">
        <Input
          size="sm"
          autoFocus
          value={query}
          placeholder={t.languages.searchPlaceholder}
          aria-label={t.languages.searchPlaceholder}
          onChange={(e) => setQuery(e.target.value)}
        />
        <div role="group" aria-label={ariaLabel} className="flex max-h-[256px] flex-col overflow-y-auto">
          {rows.map((language) => {
            const checked = value.includes(language.code);
            return (
              <button
                key={language.code}
                type="button"
                role="checkbox"
                aria-checked={checked}
                data-code={language.code}
                onClick={() => toggle(language.code)}
                className="flex h-[26px] shrink-0 items-center gap-2 rounded-xs px-1.5 text-left text-sm hover:bg-hover focus-visible:bg-hover focus-visible:outline-none"
              >
                <span
                  aria-hidden="true"
                  className={cn(
                    'inline-flex size-4 shrink-0 items-center justify-center rounded-xs border-2 border-border bg-canvas',
                    checked && 'bg-accent text-accent-ink',
                  )}
                >
                  {checked ? <Check className="size-3" strokeWidth={3.5} /> : null}
                </span>
                <span className="min-w-0 flex-1 truncate">{labelOf(language, lang)}</span>
                <span className="font-mono text-xs text-muted-foreground">{language.code.toUpperCase()}</span>
              </button>
            );
          })}
        </div>
      </PopoverContent>
    </Popover>
  );
}
