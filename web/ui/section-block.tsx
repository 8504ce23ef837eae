import type { ComponentProps } from 'react';
import { cn } from './cn';

export function SectionBlock({ className, ...props }: ComponentProps<'section'>) {
  return (
    <section
      data-slot="section-block"
      className={cn('flex flex-col gap-2 rounded-md border-3 border-border bg-card px-3.5 py-3 kit-shadow [--sh:5px]', className)}
      {...props}
    />
  );
}

export function SectionBlockHead({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="section-block-head" className={cn('flex items-center justify-between gap-2', className)} {...props} />;
}

export function SectionBlockTitle({ className, ...props }: ComponentProps<'h2'>) {
  return (
    <h2
      data-slot="section-block-title"
      className={cn('text-sm font-bold uppercase tracking-[0.12em] text-foreground', className)}
      {...props}
    />
  );
}

export function SectionBlockBody({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="section-block-body" className={cn('flex flex-col gap-3', className)} {...props} />;
}
