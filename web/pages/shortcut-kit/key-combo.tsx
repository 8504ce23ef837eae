import { Fragment } from 'react';
import { cn, Kbd, KbdCombo, KbdComboPlus } from '@/ui';
import { getShortcutTokens } from '../keyboard/shortcut-labels';

export interface KeyComboProps {
  combo: string;
  pressed?: boolean;
  size?: 'md' | 'lg';
  /** Pulses while not pressed, to invite a press. */
  idlePulse?: boolean;
  className?: string;
}

/** The combination as key caps in a bordered box; the caps sink and take the accent while pressed. */
export function KeyCombo({ combo, pressed = false, size = 'md', idlePulse = false, className }: KeyComboProps) {
  const tokens = getShortcutTokens(combo);
  const large = size === 'lg';
  return (
    <div
      data-slot="key-combo"
      data-pressed={pressed || undefined}
      aria-label={tokens.join(' + ')}
      role="img"
      className={cn(
        'inline-flex items-center justify-center rounded-md border-3 border-border bg-canvas transition-[transform,box-shadow] duration-100',
        large ? 'gap-2.5 px-5 py-4' : 'gap-1.5 px-2.5 py-1.5',
        pressed ? 'translate-x-[3px] translate-y-[3px] shadow-none' : large ? 'shadow-hard-md' : 'shadow-hard-sm',
        idlePulse && !pressed && 'animate-pulse-attention',
        className,
      )}
    >
      <KbdCombo className={large ? 'gap-2.5' : 'gap-1.5'}>
        {tokens.map((token, i) => (
          <Fragment key={`${i}-${token}`}>
            {i > 0 && <KbdComboPlus className={large ? 'text-lg' : undefined} />}
            <Kbd
              size={large ? 'lg' : 'md'}
              className={cn(
                large && 'h-12 min-w-12 px-3 text-xl',
                'transition-[transform,box-shadow,background-color,color] duration-100',
                pressed && 'translate-x-[2px] translate-y-[2px] bg-accent text-accent-ink [--sh:1px]',
              )}
            >
              {token}
            </Kbd>
          </Fragment>
        ))}
      </KbdCombo>
    </div>
  );
}
