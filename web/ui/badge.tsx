import { cva, type VariantProps } from 'class-variance-authority';
import { Slot } from 'radix-ui';
import type { ComponentProps } from 'react';
import { colorVariants } from './button';
import { cn } from './cn';

export const badgeVariants = cva(
  'inline-flex h-[18px] shrink-0 items-center gap-1 whitespace-nowrap rounded-full border-2 border-border px-2 font-mono text-[9.5px] font-bold uppercase leading-none tracking-[0.06em] [&_svg]:size-2.5',
  {
    variants: {
      variant: {
        default: 'bg-muted text-secondary-foreground',
        primary: 'bg-primary text-primary-foreground',
        ghost: 'border-subtle bg-transparent text-muted-foreground',
        serif: 'h-auto border-0 bg-transparent px-0 font-serif text-[10px] font-bold tracking-[0.32em] text-terracotta-deep',
        ...colorVariants,
      },
    },
    defaultVariants: { variant: 'default' },
  },
);

export type BadgeProps = ComponentProps<'span'> & VariantProps<typeof badgeVariants> & { asChild?: boolean };

export function Badge({ className, variant, asChild = false, ...props }: BadgeProps) {
  const Comp = asChild ? Slot.Root : 'span';
  return <Comp data-slot="badge" className={cn(badgeVariants({ variant }), className)} {...props} />;
}
