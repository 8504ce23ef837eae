import { Popover as PopoverPrimitive } from 'radix-ui';
import type { ComponentProps } from 'react';
import { cn } from './cn';
import { floatingPanelClasses } from './select';

export const Popover = PopoverPrimitive.Root;

export function PopoverTrigger(props: ComponentProps<typeof PopoverPrimitive.Trigger>) {
  return <PopoverPrimitive.Trigger data-slot="popover-trigger" {...props} />;
}

export function PopoverContent({
  className,
  align = 'start',
  sideOffset = 6,
  ...props
}: ComponentProps<typeof PopoverPrimitive.Content>) {
  return (
    <PopoverPrimitive.Portal>
      <PopoverPrimitive.Content
        data-slot="popover-content"
        align={align}
        sideOffset={sideOffset}
        className={cn(floatingPanelClasses, '[--sh:7px] flex min-w-[180px] flex-col gap-2 p-3', className)}
        {...props}
      />
    </PopoverPrimitive.Portal>
  );
}

export function PopoverSeparator({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="popover-separator" role="separator" className={cn('-mx-3 h-px bg-subtle', className)} {...props} />;
}
