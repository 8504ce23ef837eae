import { cva, type VariantProps } from 'class-variance-authority';
import { Dialog as DialogPrimitive } from 'radix-ui';
import { useRef, type ComponentProps } from 'react';
import { cn } from './cn';

// The primitive traps focus, closes on Escape and outside clicks (reported
// through onOpenChange) and gives the focus back on close.
export const Dialog = DialogPrimitive.Root;
export const DialogTrigger = DialogPrimitive.Trigger;
export const DialogPortal = DialogPrimitive.Portal;

export const overlayClasses =
  'fixed inset-0 z-50 bg-black/55 backdrop-blur-[2px] data-[state=open]:animate-[kit-overlay-in_200ms_ease-out]';

export function DialogOverlay({ className, ...props }: ComponentProps<typeof DialogPrimitive.Overlay>) {
  return <DialogPrimitive.Overlay data-slot="dialog-overlay" className={cn(overlayClasses, className)} {...props} />;
}

export const dialogContentVariants = cva(
  [
    'fixed left-1/2 top-1/2 z-50 flex max-w-[calc(100vw-2rem)] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden',
    'rounded-lg border-3 border-border bg-card text-foreground kit-shadow [--sh:10px]',
    'data-[state=open]:animate-[kit-dialog-in_200ms_var(--ease-spring)]',
  ],
  {
    variants: {
      size: { sm: 'w-[360px]', default: 'w-[440px]', lg: 'w-[560px]', xl: 'w-[720px]' },
      height: {
        auto: 'max-h-[calc(100vh-2rem)]',
        sm: 'min-h-[min(320px,80vh)] max-h-[80vh]',
        default: 'min-h-[min(480px,80vh)] max-h-[80vh]',
        lg: 'min-h-[min(600px,80vh)] max-h-[80vh]',
        tall: 'h-[80vh]',
      },
    },
    defaultVariants: { size: 'default', height: 'auto' },
  },
);

export type DialogContentProps = ComponentProps<typeof DialogPrimitive.Content> &
  VariantProps<typeof dialogContentVariants> & { overlayClassName?: string };

/**
 * Renders no close button of its own. Gives the focus back to whatever had it
 * when the dialog opened, also for dialogs opened from state rather than from
 * a DialogTrigger (the primitive alone would leave it on the body).
 */
export function DialogContent({
  className,
  size,
  height,
  overlayClassName,
  children,
  onOpenAutoFocus,
  onCloseAutoFocus,
  ...props
}: DialogContentProps) {
  const returnTo = useRef<HTMLElement | null>(null);
  return (
    <DialogPortal>
      <DialogOverlay className={overlayClassName} />
      <DialogPrimitive.Content
        data-slot="dialog-content"
        data-size={size ?? 'default'}
        className={cn(dialogContentVariants({ size, height }), className)}
        onOpenAutoFocus={(e) => {
          returnTo.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
          onOpenAutoFocus?.(e);
        }}
        onCloseAutoFocus={(e) => {
          onCloseAutoFocus?.(e);
          if (e.defaultPrevented) return;
          const el = returnTo.current;
          returnTo.current = null;
          if (el && el.isConnected) {
            e.preventDefault();
            el.focus();
          }
        }}
        {...props}
      >
        {children}
      </DialogPrimitive.Content>
    </DialogPortal>
  );
}

export function DialogHeader({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div
      data-slot="dialog-header"
      className={cn('flex shrink-0 items-start justify-between gap-3 border-b-2 border-border px-4 pb-3 pt-3.5', className)}
      {...props}
    />
  );
}

export function DialogBody({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="dialog-body" className={cn('flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-4 py-3.5', className)} {...props} />;
}

export function DialogFooter({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div
      data-slot="dialog-footer"
      className={cn('flex shrink-0 items-center justify-between gap-2 border-t-2 border-border bg-canvas px-4 py-3', className)}
      {...props}
    />
  );
}

export function DialogTitle({ className, ...props }: ComponentProps<typeof DialogPrimitive.Title>) {
  return <DialogPrimitive.Title data-slot="dialog-title" className={cn('text-lg font-bold leading-tight', className)} {...props} />;
}

export function DialogDescription({ className, ...props }: ComponentProps<typeof DialogPrimitive.Description>) {
  return (
    <DialogPrimitive.Description
      data-slot="dialog-description"
      className={cn('text-base leading-relaxed text-secondary-foreground', className)}
      {...props}
    />
  );
}
