import { cva, type VariantProps } from 'class-variance-authority';
import { Check, ChevronDown } from 'lucide-react';
import { Select as SelectPrimitive } from 'radix-ui';
import type { ComponentProps } from 'react';
import { cn } from './cn';

export const Select = SelectPrimitive.Root;

export function SelectValue(props: ComponentProps<typeof SelectPrimitive.Value>) {
  return <SelectPrimitive.Value data-slot="select-value" {...props} />;
}

export const selectTriggerVariants = cva(
  [
    'inline-flex w-full min-w-0 items-center justify-between gap-2 rounded-sm border-border bg-canvas text-left text-foreground',
    'kit-shadow [--sh:2px] transition-[box-shadow,border-color] duration-100 ease-[var(--ease-spring)] hover:[--sh-d:1px]',
    'focus-visible:border-accent focus-visible:[--sh-color:var(--accent-color)] focus-visible:[--sh-d:1px]',
    'data-[state=open]:border-accent data-[state=open]:[--sh-color:var(--accent-color)] data-[state=open]:[--sh-d:1px]',
    'data-[placeholder]:text-disabled aria-invalid:border-crimson',
    'disabled:pointer-events-none disabled:opacity-45 [&>span]:truncate',
  ],
  {
    variants: {
      size: {
        default: 'h-[26px] border-3 pl-2 pr-1.5 text-base',
        sm: 'h-[22px] border-2 pl-1.5 pr-1 text-sm',
      },
    },
    defaultVariants: { size: 'default' },
  },
);

export type SelectTriggerProps = ComponentProps<typeof SelectPrimitive.Trigger> & VariantProps<typeof selectTriggerVariants>;

export function SelectTrigger({ className, size, children, ...props }: SelectTriggerProps) {
  return (
    <SelectPrimitive.Trigger
      data-slot="select-trigger"
      data-size={size ?? 'default'}
      className={cn(selectTriggerVariants({ size }), className)}
      {...props}
    >
      {children}
      <SelectPrimitive.Icon asChild>
        <ChevronDown className="size-3.5 shrink-0 text-muted-foreground" strokeWidth={2.5} />
      </SelectPrimitive.Icon>
    </SelectPrimitive.Trigger>
  );
}

export const floatingPanelClasses =
  'z-50 rounded-md border-3 border-border bg-card text-foreground kit-shadow data-[state=open]:animate-[kit-pop-in_140ms_var(--ease-spring)]';

export function SelectContent({
  className,
  children,
  position = 'popper',
  sideOffset = 6,
  ...props
}: ComponentProps<typeof SelectPrimitive.Content>) {
  return (
    <SelectPrimitive.Portal>
      <SelectPrimitive.Content
        data-slot="select-content"
        position={position}
        sideOffset={position === 'popper' ? sideOffset : undefined}
        className={cn(
          floatingPanelClasses,
          '[--sh:4px] min-w-[var(--radix-select-trigger-width)] overflow-hidden',
          className,
        )}
        {...props}
      >
        <SelectPrimitive.Viewport className="max-h-[200px] overflow-y-auto p-1">{children}</SelectPrimitive.Viewport>
      </SelectPrimitive.Content>
    </SelectPrimitive.Portal>
  );
}

export function SelectItem({ className, children, ...props }: ComponentProps<typeof SelectPrimitive.Item>) {
  return (
    <SelectPrimitive.Item
      data-slot="select-item"
      className={cn(
        'relative flex h-[26px] cursor-default select-none items-center gap-2 rounded-xs pl-2 pr-7 text-base outline-none',
        'data-[highlighted]:bg-hover data-[state=checked]:bg-accent data-[state=checked]:text-accent-ink data-[state=checked]:font-semibold',
        'data-[disabled]:pointer-events-none data-[disabled]:opacity-45',
        className,
      )}
      {...props}
    >
      <SelectPrimitive.ItemText>{children}</SelectPrimitive.ItemText>
      <SelectPrimitive.ItemIndicator className="absolute right-2 inline-flex items-center">
        <Check className="size-3.5" strokeWidth={3} />
      </SelectPrimitive.ItemIndicator>
    </SelectPrimitive.Item>
  );
}
