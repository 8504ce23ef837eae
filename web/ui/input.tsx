import { cva, type VariantProps } from 'class-variance-authority';
import type { ComponentProps } from 'react';
import { cn } from './cn';

// Shared field treatment: canvas fill, offset shadow that grows on hover and
// focus, accent on focus, crimson when marked invalid.
export const fieldClasses = [
  'w-full min-w-0 rounded-sm border-border bg-canvas text-foreground',
  'kit-shadow [--sh:2px] transition-[box-shadow,border-color] duration-100 ease-[var(--ease-spring)]',
  'placeholder:text-disabled selection:bg-accent selection:text-accent-ink',
  'hover:[--sh-d:1px] focus:[--sh-d:1px] focus:border-accent focus:[--sh-color:var(--accent-color)]',
  'aria-invalid:border-crimson aria-invalid:[--sh-color:var(--crimson)]',
  'disabled:pointer-events-none disabled:opacity-45',
];

export const inputVariants = cva(
  [
    ...fieldClasses,
    'file:border-0 file:bg-transparent file:font-semibold file:text-foreground',
  ],
  {
    variants: {
      size: {
        sm: 'h-[22px] border-2 px-1.5 text-sm',
        default: 'h-[26px] border-3 px-2 text-base',
        lg: 'h-8 border-3 px-2.5 text-md',
      },
    },
    defaultVariants: { size: 'default' },
  },
);

export type InputProps = Omit<ComponentProps<'input'>, 'size'> & VariantProps<typeof inputVariants>;

export function Input({ className, size, type = 'text', ...props }: InputProps) {
  return <input data-slot="input" type={type} className={cn(inputVariants({ size }), className)} {...props} />;
}

export function Textarea({ className, ...props }: ComponentProps<'textarea'>) {
  return (
    <textarea
      data-slot="textarea"
      className={cn(fieldClasses, 'min-h-[70px] resize-y border-3 px-2 py-1.5 font-mono text-sm leading-relaxed', className)}
      {...props}
    />
  );
}
