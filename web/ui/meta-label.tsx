import type { ComponentProps } from 'react';
import { cn } from './cn';

export function MetaLabel({ className, ...props }: ComponentProps<'span'>) {
  return (
    <span
      data-slot="meta-label"
      className={cn('font-mono text-xs font-bold uppercase tracking-[0.08em] text-muted-foreground', className)}
      {...props}
    />
  );
}
