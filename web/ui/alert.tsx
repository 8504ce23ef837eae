import { cva, type VariantProps } from 'class-variance-authority';
import type { ComponentProps } from 'react';
import { cn } from './cn';

export const alertVariants = cva(
  'group/alert grid grid-cols-[22px_1fr] content-start items-start gap-x-2.5 gap-y-0.5 rounded-md border-3 border-border bg-card px-3 py-2.5 text-foreground kit-shadow has-[>[data-slot=alert-icon]]:grid-cols-[22px_1fr] [&>:not([data-slot=alert-icon])]:col-start-2',
  {
    variants: {
      variant: {
        default: '[--sh:5px]',
        ok: '[--sh:3px] [--sh-color:var(--accent-color)] [--tile:var(--accent-color)] [--tile-ink:var(--accent-ink)]',
        warn: '[--sh:3px] [--sh-color:var(--gold)] [--tile:var(--gold)] [--tile-ink:var(--ink)]',
        err: '[--sh:3px] [--sh-color:var(--crimson)] [--tile:var(--crimson)] [--tile-ink:var(--marble)]',
        info: '[--sh:3px] [--sh-color:var(--aegean)] [--tile:var(--aegean)] [--tile-ink:var(--marble)]',
      },
    },
    defaultVariants: { variant: 'default' },
  },
);

export type AlertProps = ComponentProps<'div'> & VariantProps<typeof alertVariants>;

export function Alert({ className, variant, ...props }: AlertProps) {
  return (
    <div
      data-slot="alert"
      data-variant={variant ?? 'default'}
      role="alert"
      className={cn(alertVariants({ variant }), className)}
      {...props}
    />
  );
}

export function AlertIcon({ className, ...props }: ComponentProps<'span'>) {
  return (
    <span
      data-slot="alert-icon"
      aria-hidden="true"
      className={cn(
        'col-start-1 row-span-2 inline-flex size-[22px] items-center justify-center rounded-xs border-2 border-border',
        'bg-[var(--tile,var(--bg-elevated))] text-[var(--tile-ink,var(--text-primary))] [&_svg]:size-3.5',
        className,
      )}
      {...props}
    />
  );
}

export function AlertTitle({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="alert-title" className={cn('text-base font-bold leading-[22px]', className)} {...props} />;
}

export function AlertDescription({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div data-slot="alert-description" className={cn('text-sm leading-relaxed text-secondary-foreground', className)} {...props} />
  );
}
