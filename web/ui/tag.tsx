import { cva, type VariantProps } from 'class-variance-authority';
import { X } from 'lucide-react';
import { Slot } from 'radix-ui';
import type { ComponentProps } from 'react';
import { useCopy } from '@/i18n/i18n';
import { cn } from './cn';

export const tagVariants = cva(
  'inline-flex max-w-full shrink-0 items-center gap-1.5 whitespace-nowrap rounded-sm font-semibold kit-disabled',
  {
    variants: {
      variant: {
        default: 'kit-shadow kit-motion border-3 border-border bg-card text-foreground [--sh:2px]',
        add: 'cursor-pointer border-2 border-dashed border-subtle bg-transparent text-muted-foreground hover:border-solid hover:border-border hover:text-foreground',
      },
      size: {
        sm: 'h-[22px] px-1.5 text-sm',
        default: 'h-[26px] px-2 text-base',
      },
    },
    defaultVariants: { variant: 'default', size: 'default' },
  },
);

export type TagProps = ComponentProps<'span'> & VariantProps<typeof tagVariants> & { asChild?: boolean };

export function Tag({ className, variant, size, asChild = false, ...props }: TagProps) {
  const Comp = asChild ? Slot.Root : 'span';
  return <Comp data-slot="tag" className={cn(tagVariants({ variant, size }), className)} {...props} />;
}

export function TagIcon({ className, color, style, ...props }: ComponentProps<'span'> & { color?: string }) {
  return (
    <span
      data-slot="tag-icon"
      aria-hidden="true"
      className={cn('inline-flex size-3 shrink-0 rounded-xs border border-border', className)}
      style={{ background: color, ...style }}
      {...props}
    />
  );
}

export function TagLabel({ className, ...props }: ComponentProps<'span'>) {
  return <span data-slot="tag-label" className={cn('truncate', className)} {...props} />;
}

export function TagClose({ className, 'aria-label': ariaLabel, ...props }: ComponentProps<'button'>) {
  const t = useCopy();
  return (
    <button
      type="button"
      data-slot="tag-close"
      aria-label={ariaLabel ?? t.chrome.tagRemove}
      className={cn(
        '-mr-0.5 inline-flex size-4 items-center justify-center rounded-xs text-muted-foreground transition-colors hover:bg-hover hover:text-foreground',
        className,
      )}
      {...props}
    >
      <X className="size-3" strokeWidth={2.5} />
    </button>
  );
}
