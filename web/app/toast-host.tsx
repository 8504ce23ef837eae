// Toasts: bottom right, in the theme's resolved mode, with a hard offset
// shadow and bold text like the rest of the kit.
import { CircleAlert, CircleCheck, Info, LoaderCircle, TriangleAlert } from 'lucide-react';
import { Toaster } from 'sonner';
import { useTheme } from '@/ui/theme-provider';

const ICON = { size: 16, strokeWidth: 2.5 } as const;

export function ToastHost() {
  const { resolvedMode } = useTheme();
  return (
    <Toaster
      position="bottom-right"
      theme={resolvedMode}
      icons={{
        success: <CircleCheck {...ICON} color="var(--accent-color)" />,
        info: <Info {...ICON} />,
        warning: <TriangleAlert {...ICON} />,
        error: <CircleAlert {...ICON} />,
        loading: <LoaderCircle {...ICON} className="animate-spin" />,
      }}
      toastOptions={{
        style: {
          background: 'var(--bg-surface)',
          color: 'var(--text-primary)',
          border: '2px solid var(--border-color)',
          boxShadow: '5px 5px 0 0 var(--border-color)',
          borderRadius: 'var(--radius-md, 7px)',
          fontWeight: 700,
          fontFamily: 'inherit',
        },
      }}
    />
  );
}
