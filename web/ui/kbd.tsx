import { cva, type VariantProps } from 'class-variance-authority';
import type { ComponentProps } from 'react';
import { cn } from './cn';

export const kbdVariants = cva(
  'inline-flex shrink-0 select-none items-center justify-center rounded-xs border-border bg-card font-mono font-bold leading-none text-foreground kit-shadow',
  {
    variants: {
      size: {
        xs: 'h-3.5 min-w-3.5 border px-1 text-[9px] [--sh:1px]',
        sm: 'h-[18px] min-w-[18px] border-2 px-1 text-xs [--sh:1px]',
        default: 'h-[22px] min-w-[22px] border-2 px-1.5 text-sm [--sh:2px]',
        md: 'h-[22px] min-w-[22px] border-2 px-1.5 text-sm [--sh:3px]',
        lg: 'h-7 min-w-7 rounded-sm border-3 px-2 text-md [--sh:5px]',
      },
    },
    defaultVariants: { size: 'sm' },
  },
);

export type KbdProps = ComponentProps<'kbd'> & VariantProps<typeof kbdVariants>;

export function Kbd({ className, size, ...props }: KbdProps) {
  return <kbd data-slot="kbd" className={cn(kbdVariants({ size }), className)} {...props} />;
}

export function KbdCombo({ className, ...props }: ComponentProps<'span'>) {
  return <span data-slot="kbd-combo" className={cn('inline-flex items-center gap-1', className)} {...props} />;
}

export function KbdComboPlus({ className, ...props }: ComponentProps<'span'>) {
  return (
    <span
      data-slot="kbd-combo-plus"
      aria-hidden="true"
      className={cn('font-mono text-xs font-bold text-muted-foreground', className)}
      {...props}
    >
      +
    </span>
  );
}
