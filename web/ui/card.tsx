import { cva, type VariantProps } from 'class-variance-authority';
import type { ComponentProps } from 'react';
import { cn } from './cn';

export const cardVariants = cva('flex flex-col gap-2 rounded-md border-3 border-border p-3 text-foreground', {
  variants: {
    variant: {
      default: 'kit-shadow bg-card [--sh:5px]',
      primary: 'kit-shadow bg-card [--sh:4px] [--sh-color:var(--accent-color)]',
      terracotta: 'kit-shadow bg-card [--sh:4px] [--sh-color:var(--terracotta)]',
      aegean: 'kit-shadow bg-card [--sh:4px] [--sh-color:var(--aegean)]',
      olive: 'kit-shadow bg-card [--sh:4px] [--sh-color:var(--olive)]',
      gold: 'kit-shadow bg-card [--sh:4px] [--sh-color:var(--gold)]',
      crimson: 'kit-shadow bg-card [--sh:4px] [--sh-color:var(--crimson)]',
      hyacinth: 'kit-shadow bg-card [--sh:4px] [--sh-color:var(--hyacinth)]',
      patina: 'kit-shadow bg-card [--sh:4px] [--sh-color:var(--patina)]',
      flat: 'bg-card',
      inset: 'border-subtle bg-canvas',
      // Muted text on the accent reads as the accent's ink, softened.
      'solid-accent':
        'kit-shadow border-border bg-primary text-primary-foreground [--sh:4px] [--text-muted:color-mix(in_srgb,var(--accent-ink)_72%,transparent)]',
    },
    interactive: { true: 'kit-motion cursor-pointer', false: '' },
  },
  compoundVariants: [{ variant: 'default', interactive: true, className: '[--sh:3px]' }],
  defaultVariants: { variant: 'default', interactive: false },
});

export type CardProps = ComponentProps<'div'> & VariantProps<typeof cardVariants>;

export function Card({ className, variant, interactive, ...props }: CardProps) {
  return <div data-slot="card" className={cn(cardVariants({ variant, interactive }), className)} {...props} />;
}

export function CardHeader({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div
      data-slot="card-header"
      className={cn(
        'flex items-center justify-between gap-2 font-mono text-xs font-bold uppercase tracking-[0.08em] text-muted-foreground',
        className,
      )}
      {...props}
    />
  );
}

export function CardTitle({ className, ...props }: ComponentProps<'h3'>) {
  return <h3 data-slot="card-title" className={cn('text-md font-bold leading-tight', className)} {...props} />;
}

export function CardContent({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="card-content" className={cn('flex flex-col gap-2', className)} {...props} />;
}
