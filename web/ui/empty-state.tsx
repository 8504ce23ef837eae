import type { ComponentProps } from 'react';
import { cn } from './cn';

export function EmptyState({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div
      data-slot="empty-state"
      className={cn('flex flex-col items-center justify-center gap-3 px-6 py-10 text-center', className)}
      {...props}
    />
  );
}

export function EmptyStateTitle({ className, ...props }: ComponentProps<'h3'>) {
  return <h3 data-slot="empty-state-title" className={cn('text-lg font-bold leading-tight', className)} {...props} />;
}

export function EmptyStateDescription({ className, ...props }: ComponentProps<'p'>) {
  return (
    <p data-slot="empty-state-description" className={cn('max-w-[420px] text-base text-muted-foreground', className)} {...props} />
  );
}

export function EmptyStateHint({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div
      data-slot="empty-state-hint"
      className={cn(
        'inline-flex items-center gap-2 rounded-full border-2 border-border bg-card px-3 py-1 text-sm kit-shadow [--sh:2px]',
        className,
      )}
      {...props}
    />
  );
}

export function EmptyStateActions({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="empty-state-actions" className={cn('mt-1 flex items-center gap-2', className)} {...props} />;
}
