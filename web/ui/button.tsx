import { cva, type VariantProps } from 'class-variance-authority';
import { Slot } from 'radix-ui';
import type { ComponentProps } from 'react';
import { cn } from './cn';

// Inks per colour: gold, hyacinth and patina carry dark ink, the others marble.
export const colorVariants = {
  terracotta: 'bg-terracotta text-marble',
  aegean: 'bg-aegean text-marble',
  olive: 'bg-olive text-marble',
  gold: 'bg-gold text-ink',
  crimson: 'bg-crimson text-marble',
  hyacinth: 'bg-hyacinth text-ink',
  patina: 'bg-patina text-ink',
} as const;

export const buttonVariants = cva(
  [
    'relative inline-flex shrink-0 select-none items-center justify-center gap-1.5 whitespace-nowrap',
    'rounded-sm border-border font-semibold leading-none',
    'kit-disabled [&_svg]:pointer-events-none [&_svg]:shrink-0',
    'focus-visible:[--sh-color:var(--accent-color)] focus-visible:border-accent',
  ],
  {
    variants: {
      variant: {
        default: 'kit-shadow kit-motion bg-card text-foreground hover:bg-muted',
        primary: 'kit-shadow kit-motion bg-primary text-primary-foreground',
        ghost: 'border-transparent bg-transparent text-foreground hover:bg-muted focus-visible:border-transparent focus-visible:bg-muted',
        danger:
          'kit-shadow kit-motion bg-card text-danger border-crimson [--sh-color:var(--crimson)] hover:bg-muted focus-visible:border-crimson focus-visible:[--sh-color:var(--crimson)]',
        terracotta: cn('kit-shadow kit-motion', colorVariants.terracotta),
        aegean: cn('kit-shadow kit-motion', colorVariants.aegean),
        olive: cn('kit-shadow kit-motion', colorVariants.olive),
        gold: cn('kit-shadow kit-motion', colorVariants.gold),
        crimson: cn('kit-shadow kit-motion', colorVariants.crimson),
        hyacinth: cn('kit-shadow kit-motion', colorVariants.hyacinth),
        patina: cn('kit-shadow kit-motion', colorVariants.patina),
      },
      size: {
        xs: 'h-5 border-2 px-1.5 text-xs [--sh:2px] [&_svg]:size-3',
        sm: 'h-[22px] border-2 px-2 text-sm [--sh:2px] [&_svg]:size-3',
        default: 'h-[26px] border-3 px-2.5 text-base [--sh:3px] [&_svg]:size-3.5',
        md: 'h-[30px] border-3 px-3 text-base [--sh:4px] [&_svg]:size-3.5',
        lg: 'h-[38px] border-3 px-4 text-md [--sh:5px] [--lift:2px] [&_svg]:size-4',
        xl: 'h-[52px] border-3 px-6 text-lg [--sh:6px] [--lift:2px] [&_svg]:size-5',
        icon: 'size-[26px] border-3 p-0 [--sh:3px] [&_svg]:size-3.5',
        'icon-xs': 'size-5 border-2 p-0 [--sh:2px] [&_svg]:size-3',
        'icon-sm': 'size-[22px] border-2 p-0 [--sh:2px] [&_svg]:size-3',
        'icon-md': 'size-[30px] border-3 p-0 [--sh:4px] [&_svg]:size-4',
        'icon-lg': 'size-[38px] border-3 p-0 [--sh:5px] [--lift:2px] [&_svg]:size-4',
      },
      pill: { true: 'rounded-full', false: '' },
    },
    defaultVariants: { variant: 'default', size: 'default', pill: false },
  },
);

export type ButtonProps = ComponentProps<'button'> &
  VariantProps<typeof buttonVariants> & {
    asChild?: boolean;
  };

export function Button({ className, variant, size, pill, asChild = false, type, ...props }: ButtonProps) {
  const Comp = asChild ? Slot.Root : 'button';
  return (
    <Comp
      data-slot="button"
      data-variant={variant ?? 'default'}
      data-size={size ?? 'default'}
      className={cn(buttonVariants({ variant, size, pill }), className)}
      {...(asChild ? {} : { type: type ?? 'button' })}
      {...props}
    />
  );
}
