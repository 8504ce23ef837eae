// Every install button goes through here: with a session running, a normal
// update asks first and a critical one ends the sessions without asking.
// Sessions always end before the install starts; if ending one fails, the
// install does not start and the failure is shown.
import { useCallback, useRef, useState, type ReactNode } from 'react';
import { describeError } from '@/app/errors';
import { cancelActiveSessions, getActiveSessionLabels } from '@/app/session-probes';
import { useI18n } from '@/i18n';
import { LazyConfirmDialog as ConfirmDialog } from '@/app/boots/lazy-confirm-dialog';
import { downloadAndInstall, getState, reportInstallBlocked } from './updater-runtime';

export interface InstallSequence {
  start: () => void;
  /** The confirmation dialog; render it once beside the button. */
  dialog: ReactNode;
}

export function useInstallSequence(): InstallSequence {
  const { t } = useI18n();
  const [labels, setLabels] = useState<string[] | null>(null);
  const endFailedPrefix = useRef(t.updater.sessionEndFailed);
  endFailedPrefix.current = t.updater.sessionEndFailed;

  const endSessionsThenInstall = useCallback(async () => {
    try {
      await cancelActiveSessions('app_update');
    } catch (error) {
      console.error('[updater] ending the sessions failed, not installing:', error);
      reportInstallBlocked(`${endFailedPrefix.current}${describeError(error)}`);
      return;
    }
    await downloadAndInstall();
  }, []);

  const start = useCallback(() => {
    const state = getState();
    if (state.kind !== 'available') return;
    const active = getActiveSessionLabels();
    if (active.length === 0) void downloadAndInstall();
    else if (state.meta.critical) void endSessionsThenInstall();
    else setLabels(active);
  }, [endSessionsThenInstall]);

  const dialog = (
    <ConfirmDialog
      open={labels !== null}
      destructive
      title={t.updater.sessionDialog.title}
      body={labels ? `${labels.join(', ')}${t.updater.sessionDialog.bodySuffix}` : ''}
      confirmLabel={t.updater.sessionDialog.confirm}
      cancelLabel={t.updater.sessionDialog.cancel}
      onConfirm={() => {
        setLabels(null);
        void endSessionsThenInstall();
      }}
      onCancel={() => setLabels(null)}
    />
  );
  return { start, dialog };
}
