// The two destructive actions on the user's server data. Both stop the outbox
// drain first, so a report already on its way cannot re-create a dictation the
// backend just deleted, clear only the signed-in user's pending reports, then
// let the drain go on.
import { useState } from 'react';
import { describeError } from '@/app/errors';
import { useSession } from '@/app/auth/use-auth';
import { useI18n } from '@/i18n/i18n';
import {
  Button,
  ConfirmDialog,
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Input,
} from '@/ui';
import { clearPendingDictations, useDictationHistory, windowHistoryOutbox, type HistoryOutbox } from '@/app/lists/dictation-history';
import { useAccount } from '@/app/auth/use-account';
import { GENERAL_COPY } from '@/i18n/copy/general';
import { RESET_DIALOG_COPY } from '@/i18n/copy/reset-dialog';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ general: GENERAL_COPY, resetDialog: RESET_DIALOG_COPY });

export const CONFIRM_PHRASE = 'RESET';

/** Cancel the drain, run `action`, drop `userId`'s pending reports, resume: in that order. */
export async function withDrainPaused(
  outbox: Pick<HistoryOutbox, 'cancelDrain' | 'resumeDrain'>,
  userId: string | null | undefined,
  action: () => Promise<unknown>,
  clear: (userId: string) => Promise<void> = (id) => clearPendingDictations(id),
): Promise<void> {
  await outbox.cancelDrain();
  try {
    await action();
    // Without a known user a clear would drop other accounts' reports too.
    if (userId) await clear(userId);
  } finally {
    outbox.resumeDrain();
  }
}

export function ClearDictationsDialog({
  open,
  onOpenChange,
  outbox,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  outbox?: HistoryOutbox;
}) {
  const { t } = useI18n();
  const c = t.general.danger.clearHistory;
  const history = useDictationHistory(outbox ? { outbox } : {});
  const [error, setError] = useState<string | null>(null);

  const confirm = async () => {
    setError(null);
    try {
      await history.clearAll();
      onOpenChange(false);
    } catch (failure) {
      // Stays open: closing would read as success.
      setError(describeError(failure) || c.errorFallback);
    }
  };

  return (
    <ConfirmDialog
      open={open}
      title={c.dialogTitle}
      body={
        <>
          {c.dialogDescription}
          {error ? (
            <span role="alert" className="mt-2 block font-semibold text-danger">
              {error}
            </span>
          ) : null}
        </>
      }
      confirmLabel={history.isClearing ? c.confirming : c.confirm}
      cancelLabel={c.cancel}
      destructive
      pending={history.isClearing}
      onConfirm={() => void confirm()}
      onCancel={() => {
        setError(null);
        onOpenChange(false);
      }}
    />
  );
}

export interface ResetDataDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  outbox?: Pick<HistoryOutbox, 'cancelDrain' | 'resumeDrain' | 'clear'>;
}

export function ResetDataDialog({ open, onOpenChange, outbox = windowHistoryOutbox }: ResetDataDialogProps) {
  const { t } = useI18n();
  const c = t.resetDialog;
  const session = useSession();
  const { wipeData } = useAccount();
  const [phrase, setPhrase] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const userId = session.data?.user.id ?? session.data?.session.userId ?? null;

  const close = () => {
    setPhrase('');
    setError(null);
    onOpenChange(false);
  };

  const confirm = async () => {
    if (phrase !== CONFIRM_PHRASE || running) return;
    setRunning(true);
    setError(null);
    try {
      await withDrainPaused(outbox, userId, wipeData, (id) => outbox.clear(id));
      setRunning(false);
      close();
    } catch (failure) {
      setRunning(false);
      setError(describeError(failure) || c.errorFallback);
    }
  };

  // Escape and outside clicks are ignored while the reset runs, so its outcome is seen.
  const block = (e: Event) => {
    if (running) e.preventDefault();
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => {
        if (!next && !running) close();
      }}
    >
      <DialogContent role="alertdialog" size="sm" onEscapeKeyDown={block} onPointerDownOutside={block} onInteractOutside={block}>
        <DialogHeader>
          <DialogTitle>{c.title}</DialogTitle>
        </DialogHeader>
        <DialogBody>
          <DialogDescription>{c.description}</DialogDescription>
          <p className="text-base">
            {c.confirmPrefix}
            <strong>{CONFIRM_PHRASE}</strong>
            {c.confirmSuffix}
          </p>
          <Input
            value={phrase}
            placeholder={CONFIRM_PHRASE}
            autoComplete="off"
            spellCheck={false}
            aria-label={c.confirmPrefix + CONFIRM_PHRASE + c.confirmSuffix}
            disabled={running}
            onChange={(e) => setPhrase(e.target.value)}
          />
          {error ? (
            <p role="alert" className="text-sm font-semibold text-danger">
              {error}
            </p>
          ) : null}
        </DialogBody>
        <DialogFooter className="justify-end">
          <Button size="sm" disabled={running} onClick={close}>
            {c.cancel}
          </Button>
          <Button size="sm" variant="danger" disabled={running || phrase !== CONFIRM_PHRASE} onClick={() => void confirm()}>
            {running ? c.confirming : c.confirm}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
