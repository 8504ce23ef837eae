import type { ComponentProps } from 'react';
import { cn } from './cn';

// Consecutive rows get a 1px subtle rule from the global style sheet.
export function FieldRow({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="field-row" className={cn('flex items-center justify-between gap-4 py-2', className)} {...props} />;
}

export function FieldRowLabel({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="field-row-label" className={cn('flex min-w-0 flex-1 flex-col gap-0.5', className)} {...props} />;
}

export function FieldRowTitle({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="field-row-title" className={cn('text-base font-bold text-foreground', className)} {...props} />;
}

export function FieldRowHint({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="field-row-hint" className={cn('text-sm leading-snug text-muted-foreground', className)} {...props} />;
}

export function FieldRowControl({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div data-slot="field-row-control" className={cn('flex min-w-[160px] shrink-0 items-center justify-end gap-2', className)} {...props} />
  );
}
