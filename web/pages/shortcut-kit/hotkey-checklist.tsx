import { Check } from 'lucide-react';
import { cn } from '@/ui';

export interface HotkeyChecklistFlags {
  hold: boolean;
  speak: boolean;
  release: boolean;
}

export interface HotkeyChecklistProps {
  done: HotkeyChecklistFlags;
  labels: { hold: string; speak: string; release: string };
  layout?: 'stack' | 'grid';
  className?: string;
}

const STEPS = ['hold', 'speak', 'release'] as const;

/** The three steps of a dictation, numbered, each ticked once the user has done it. */
export function HotkeyChecklist({ done, labels, layout = 'stack', className }: HotkeyChecklistProps) {
  return (
    <ol
      data-slot="hotkey-checklist"
      className={cn(layout === 'grid' ? 'grid grid-cols-3 gap-2' : 'flex flex-col gap-1.5', className)}
    >
      {STEPS.map((step, i) => {
        const ok = done[step];
        return (
          <li
            key={step}
            data-done={ok || undefined}
            className={cn(
              'flex items-center gap-2 rounded-sm border-2 px-2.5 py-1.5 transition-colors',
              ok ? 'border-accent text-foreground' : 'border-subtle text-muted-foreground',
            )}
          >
            <span className={cn('font-mono text-xs font-bold', ok ? 'text-accent' : 'text-muted-foreground')}>
              {String(i + 1).padStart(2, '0')}
            </span>
            <span className="flex-1 text-base font-semibold">{labels[step]}</span>
            <span
              aria-hidden="true"
              className={cn(
                'inline-flex size-4 items-center justify-center rounded-full border-2',
                ok ? 'border-accent bg-accent text-accent-ink' : 'border-subtle',
              )}
            >
              {ok && <Check className="size-2.5" strokeWidth={3.5} />}
            </span>
          </li>
        );
      })}
    </ol>
  );
}
