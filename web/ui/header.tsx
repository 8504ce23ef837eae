import { ChevronLeft } from 'lucide-react';
import type { ComponentProps } from 'react';
import { useCopy } from '@/i18n/i18n';
import { cn } from './cn';

export function Header({ className, ...props }: ComponentProps<'header'>) {
  return (
    <header
      data-slot="header"
      className={cn('flex shrink-0 items-center justify-between gap-4 border-b-2 border-border bg-card px-5 py-3.5', className)}
      {...props}
    />
  );
}

export function HeaderLeft({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="header-left" className={cn('flex min-w-0 items-center gap-2.5', className)} {...props} />;
}

export function HeaderTitle({ className, ...props }: ComponentProps<'h1'>) {
  return (
    <h1 data-slot="header-title" className={cn('truncate text-xl font-extrabold leading-tight tracking-[-0.01em]', className)} {...props} />
  );
}

export function HeaderSubtitle({ className, ...props }: ComponentProps<'p'>) {
  return <p data-slot="header-subtitle" className={cn('truncate text-sm text-muted-foreground', className)} {...props} />;
}

export function HeaderActions({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="header-actions" className={cn('flex shrink-0 items-center gap-2', className)} {...props} />;
}

const backClasses =
  'inline-flex size-[26px] shrink-0 items-center justify-center rounded-sm border-2 border-border bg-card text-foreground kit-shadow kit-motion kit-disabled [--sh:1.5px] hover:bg-muted focus-visible:border-accent focus-visible:[--sh-color:var(--accent-color)] [&_svg]:size-4';

export type HeaderBackProps = ComponentProps<'button'> & { asChild?: boolean };

/**
 * The back button. With `asChild` it renders a plain span with the same look,
 * for use inside a router link (a button inside a link is invalid markup).
 */
export function HeaderBack({ className, asChild = false, children, 'aria-label': ariaLabel, ...props }: HeaderBackProps) {
  const t = useCopy();
  const label = ariaLabel ?? t.chrome.headerBack;
  if (asChild) {
    return (
      <span data-slot="header-back" className={cn(backClasses, className)}>
        <ChevronLeft strokeWidth={2.5} aria-hidden="true" />
        <span className="sr-only">{label}</span>
      </span>
    );
  }
  return (
    <button type="button" data-slot="header-back" aria-label={label} className={cn(backClasses, className)} {...props}>
      {children ?? <ChevronLeft strokeWidth={2.5} aria-hidden="true" />}
    </button>
  );
}

export function PageBody({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div
      data-slot="page-body"
      className={cn('flex min-h-0 flex-1 flex-col gap-3.5 overflow-y-auto px-5 pb-6 pt-4', className)}
      {...props}
    />
  );
}
