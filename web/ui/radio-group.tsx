import { RadioGroup as RadioGroupPrimitive } from 'radix-ui';
import type { ComponentProps } from 'react';
import { cn } from './cn';

export function RadioGroup({ className, ...props }: ComponentProps<typeof RadioGroupPrimitive.Root>) {
  return <RadioGroupPrimitive.Root data-slot="radio-group" className={cn('grid gap-2', className)} {...props} />;
}

export function RadioGroupItem({ className, ...props }: ComponentProps<typeof RadioGroupPrimitive.Item>) {
  return (
    <RadioGroupPrimitive.Item
      data-slot="radio-group-item"
      className={cn(
        'peer inline-flex size-4 shrink-0 items-center justify-center rounded-full border-2 border-border bg-canvas kit-shadow [--sh:1.5px]',
        'transition-colors duration-100 data-[state=checked]:bg-accent',
        'focus-visible:[--sh-color:var(--accent-color)] disabled:pointer-events-none disabled:opacity-45',
        className,
      )}
      {...props}
    >
      <RadioGroupPrimitive.Indicator data-slot="radio-group-indicator" className="block size-1.5 rounded-full bg-accent-ink" />
    </RadioGroupPrimitive.Item>
  );
}
