import { cva, type VariantProps } from 'class-variance-authority';
import { ToggleGroup as ToggleGroupPrimitive } from 'radix-ui';
import { createContext, useContext, type ComponentProps } from 'react';
import { cn } from './cn';

export const toggleGroupItemVariants = cva(
  [
    'relative inline-flex items-center justify-center gap-1.5 whitespace-nowrap border-border bg-card font-semibold text-foreground',
    'kit-shadow [--sh:2px] transition-colors duration-100 hover:bg-muted',
    'first:rounded-l-sm last:rounded-r-sm [&:not(:first-child)]:border-l-0',
    'data-[state=on]:bg-accent data-[state=on]:text-accent-ink',
    'focus-visible:z-10 focus-visible:[--sh-color:var(--accent-color)]',
    'disabled:pointer-events-none disabled:opacity-45 [&_svg]:shrink-0',
  ],
  {
    variants: {
      size: {
        sm: 'h-[22px] border-2 px-2 text-sm [&_svg]:size-3',
        default: 'h-[26px] border-3 px-2.5 text-base [&_svg]:size-3.5',
        lg: 'h-[30px] border-3 px-3 text-base [&_svg]:size-3.5',
      },
    },
    defaultVariants: { size: 'default' },
  },
);

type Size = VariantProps<typeof toggleGroupItemVariants>['size'];
const SizeContext = createContext<Size>('default');

export type ToggleGroupProps = ComponentProps<typeof ToggleGroupPrimitive.Root> & { size?: Size };

/** Segmented choice; adjacent segments share a border and nothing moves on hover. */
export function ToggleGroup({ className, size = 'default', ...props }: ToggleGroupProps) {
  return (
    <SizeContext.Provider value={size}>
      <ToggleGroupPrimitive.Root
        data-slot="toggle-group"
        data-size={size}
        className={cn('inline-flex items-stretch', className)}
        {...props}
      />
    </SizeContext.Provider>
  );
}

export type ToggleGroupItemProps = ComponentProps<typeof ToggleGroupPrimitive.Item> & { size?: Size };

export function ToggleGroupItem({ className, size, ...props }: ToggleGroupItemProps) {
  const groupSize = useContext(SizeContext);
  return (
    <ToggleGroupPrimitive.Item
      data-slot="toggle-group-item"
      className={cn(toggleGroupItemVariants({ size: size ?? groupSize }), className)}
      {...props}
    />
  );
}
