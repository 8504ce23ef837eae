// Asks before quitting while a dictation (or any session probe) is active.
import { useCallback, useEffect, useRef, useState } from 'react';
import { LazyConfirmDialog as ConfirmDialog } from '@/app/boots/lazy-confirm-dialog';
import { cancelActiveSessions, getActiveSessionLabels } from '@/app/session-probes';
import { onQuitRequested, openMainWindow, quitApp } from '@/app/window-helpers';
import { useI18n } from '@/i18n';
import { isDesktopShell } from '@/shell/core';

interface QuitIntent {
  activeLabels: string[];
}

function quit(): void {
  void quitApp().catch((error: unknown) => console.error('[quit-guard] quit failed:', error));
}

export function QuitGuard() {
  const { t } = useI18n();
  const [intent, setIntent] = useState<QuitIntent | null>(null);
  // Set synchronously, so a second request in the same tick finds the dialog open.
  const busy = useRef(false);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let disposed = false;
    let off: (() => Promise<void>) | null = null;
    onQuitRequested(() => {
      if (busy.current) return;
      const activeLabels = getActiveSessionLabels();
      if (activeLabels.length === 0) {
        quit();
        return;
      }
      busy.current = true;
      setIntent({ activeLabels });
      // Quit usually comes from the tray while this window is hidden: show the question.
      void openMainWindow().catch((error: unknown) => console.error('[quit-guard] could not show the main window:', error));
    }).then(
      (unlisten) => {
        if (disposed) void unlisten();
        else off = unlisten;
      },
      (error: unknown) => console.error('[quit-guard] listen failed:', error),
    );
    return () => {
      disposed = true;
      void off?.();
    };
  }, []);

  const onCancel = useCallback(() => {
    busy.current = false;
    setIntent(null);
  }, []);

  const onConfirm = useCallback(() => {
    setIntent(null);
    // Stay "busy": we are leaving, further requests have nothing to add.
    void (async () => {
      try {
        await cancelActiveSessions('app_quit');
      } catch (error) {
        // The host still restores the volume on exit; staying open helps nobody.
        console.error('[quit-guard] ending the sessions failed, quitting anyway:', error);
      }
      quit();
    })();
  }, []);

  return (
    <ConfirmDialog
      open={intent !== null}
      destructive
      title={t.quit.title}
      body={intent ? `${t.quit.bodyPrefix}${intent.activeLabels.join(', ')}${t.quit.bodySuffix}` : ''}
      confirmLabel={t.quit.confirm}
      cancelLabel={t.quit.cancel}
      onConfirm={onConfirm}
      onCancel={onCancel}
    />
  );
}
