import { Label as LabelPrimitive } from 'radix-ui';
import type { ComponentProps } from 'react';
import { cn } from './cn';

// The primitive keeps a double click from selecting the label's text and leaves
// presses on a control inside it to that control.
export function Label({ className, ...props }: ComponentProps<typeof LabelPrimitive.Root>) {
  return (
    <LabelPrimitive.Root
      data-slot="label"
      className={cn(
        'inline-flex select-none items-center gap-1.5 text-sm font-bold uppercase tracking-[0.06em] text-foreground',
        'peer-disabled:opacity-45 group-data-[disabled=true]:opacity-45',
        className,
      )}
      {...props}
    />
  );
}
