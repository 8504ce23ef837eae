import { CircleAlert, CircleCheck, Info, LoaderCircle, TriangleAlert } from 'lucide-react';
import { Toaster as Sonner, type ToasterProps } from 'sonner';
import { useTheme } from './theme-provider';

// Toasts in the kit's grammar: a 2px outline, a hard 5px offset shadow, bold text.
export function Toaster(props: ToasterProps) {
  const { resolvedMode } = useTheme();
  return (
    <Sonner
      theme={resolvedMode}
      position="bottom-right"
      icons={{
        success: <CircleCheck className="size-4 text-accent" strokeWidth={2.5} />,
        info: <Info className="size-4 text-aegean" strokeWidth={2.5} />,
        warning: <TriangleAlert className="size-4 text-gold" strokeWidth={2.5} />,
        error: <CircleAlert className="size-4 text-crimson" strokeWidth={2.5} />,
        loading: <LoaderCircle className="size-4 animate-spin text-muted-foreground" strokeWidth={2.5} />,
      }}
      toastOptions={{
        classNames: {
          toast:
            '!rounded-md !border-2 !border-border !bg-card !text-foreground !shadow-[5px_5px_0_0_var(--border-color)] !font-sans !text-base !font-bold !gap-2.5 !px-3.5 !py-3',
          description: '!font-medium !text-sm !text-muted-foreground',
          actionButton: '!rounded-sm !border-2 !border-border !bg-primary !text-primary-foreground !font-semibold',
          cancelButton: '!rounded-sm !border-2 !border-border !bg-card !text-foreground !font-semibold',
        },
      }}
      {...props}
    />
  );
}
