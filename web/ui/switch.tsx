import { Switch as SwitchPrimitive } from 'radix-ui';
import type { ComponentProps } from 'react';
import { cn } from './cn';

export function Switch({ className, ...props }: ComponentProps<typeof SwitchPrimitive.Root>) {
  return (
    <SwitchPrimitive.Root
      data-slot="switch"
      className={cn(
        'peer relative inline-flex h-5 w-9 shrink-0 items-center rounded-full border-3 border-border bg-canvas kit-shadow [--sh:1.5px]',
        'transition-[background-color,box-shadow] duration-100 ease-[var(--ease-spring)]',
        'data-[state=checked]:bg-accent focus-visible:[--sh-color:var(--accent-color)] focus-visible:[--sh-d:1px]',
        'disabled:pointer-events-none disabled:opacity-45',
        className,
      )}
      {...props}
    >
      <SwitchPrimitive.Thumb
        data-slot="switch-thumb"
        className={cn(
          'pointer-events-none block size-3 translate-x-px rounded-full bg-[var(--thumb-off)]',
          'transition-transform duration-100 ease-[var(--ease-spring)]',
          'data-[state=checked]:translate-x-[14px] data-[state=checked]:bg-accent-ink',
        )}
      />
    </SwitchPrimitive.Root>
  );
}
