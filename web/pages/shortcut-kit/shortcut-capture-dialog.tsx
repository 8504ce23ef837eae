import { Fragment, useEffect, useRef, useState } from 'react';

import { suspendDictationShortcut } from '@/dictation/dictation-shortcuts';
import { useI18n } from '@/i18n';
import { Button, cn, Dialog, DialogBody, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Kbd, KbdCombo, KbdComboPlus } from '@/ui';
import { statusTone, type CapturedCombo, type CaptureStatus, type CaptureTone } from './shortcut-capture';
import { getShortcutTokens } from '../keyboard/shortcut-labels';
import { useShortcutCapture } from './use-shortcut-capture';
import type { ShortcutEntry } from './use-shortcuts';
import { SHORTCUTS_COPY } from '@/i18n/copy/shortcuts';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ shortcuts: SHORTCUTS_COPY });

export interface ShortcutCaptureDialogProps {
  open: boolean;
  entry: Pick<ShortcutEntry, 'action' | 'currentCombo'> | null;
  onConfirm: (captured: CapturedCombo) => void;
  onCancel: () => void;
  /** Tests: the availability questions (held here; free of other programs). */
  isRegistered?: (combo: string) => Promise<boolean>;
  isAvailable?: (combo: string) => Promise<boolean>;
  /** Tests: lets the live dictation key go while the dialog is open. */
  suspend?: () => () => Promise<void>;
}

const BOX_TONES: Record<CaptureTone, string> = {
  muted: 'border-subtle bg-canvas',
  accent: 'border-accent bg-[color-mix(in_srgb,var(--accent-color)_12%,transparent)]',
  danger: 'border-crimson bg-[color-mix(in_srgb,var(--crimson)_12%,transparent)]',
  warning: 'border-gold bg-[color-mix(in_srgb,var(--gold)_16%,transparent)]',
};

const TEXT_TONES: Record<CaptureTone, string> = {
  muted: 'text-muted-foreground',
  accent: 'text-accent',
  danger: 'text-danger',
  warning: 'text-foreground',
};

function useStatusText(status: CaptureStatus): string {
  const c = useI18n().t.shortcuts.capture;
  const texts: Record<CaptureStatus, string> = {
    idle: c.hint,
    checking: c.messageChecking,
    ok: c.messageOk,
    dangerous: c.reasonDangerous,
    invalid: c.reasonInvalid,
    os_intercepted: c.reasonOsIntercepted,
    taken_external: c.reasonTakenExternal,
    native_unsupported: c.reasonNativeUnsupported,
  };
  return texts[status];
}

export function ShortcutCaptureDialog({
  open,
  entry,
  onConfirm,
  onCancel,
  isRegistered,
  isAvailable,
  suspend = suspendDictationShortcut,
}: ShortcutCaptureDialogProps) {
  const { t } = useI18n();
  const c = t.shortcuts.capture;
  const { captured, status } = useShortcutCapture({ open, currentCombo: entry?.currentCombo ?? '', isRegistered, isAvailable });
  const statusText = useStatusText(status);
  const tone = statusTone(status);
  const contentRef = useRef<HTMLDivElement>(null);

  // While recording, the dictation key must reach this dialog rather than start a dictation.
  const suspendRef = useRef(suspend);
  suspendRef.current = suspend;
  useEffect(() => {
    if (!open) return;
    const resume = suspendRef.current();
    return () => void resume();
  }, [open]);

  const actionName = entry ? ((t.shortcuts.actions as Record<string, string>)[entry.action] ?? entry.action) : '';
  const canSave = captured !== null && status === 'ok';
  const checking = captured !== null && status === 'checking';

  // Save pressed while the combination is still being checked: saved once the answer
  // says it is free, dropped if the answer refuses it or the capture changes.
  const [saveWhenFree, setSaveWhenFree] = useState<string | null>(null);
  const confirmRef = useRef(onConfirm);
  confirmRef.current = onConfirm;
  useEffect(() => {
    if (saveWhenFree === null) return;
    if (captured?.combo !== saveWhenFree || (status !== 'checking' && status !== 'ok')) {
      setSaveWhenFree(null);
    } else if (status === 'ok') {
      setSaveWhenFree(null);
      confirmRef.current(captured);
    }
  }, [saveWhenFree, captured, status]);
  useEffect(() => {
    if (!open) setSaveWhenFree(null);
  }, [open]);

  const onSave = () => {
    if (captured && canSave) onConfirm(captured);
    else if (captured && checking) setSaveWhenFree(captured.combo);
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !next && onCancel()}>
      <DialogContent
        ref={contentRef}
        size="sm"
        height="auto"
        tabIndex={-1}
        // No control takes the focus, so the first key pressed is a capture; Tab then reaches the buttons.
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          contentRef.current?.focus();
        }}
      >
        <DialogHeader>
          <div className="flex flex-col gap-1">
            <DialogTitle>{c.titlePrefix + actionName}</DialogTitle>
            <DialogDescription>{c.descriptionPc}</DialogDescription>
          </div>
        </DialogHeader>
        <DialogBody>
          <div
            data-slot="capture-preview"
            data-status={status}
            className={cn('flex h-20 items-center justify-center rounded-md border-3 transition-colors', BOX_TONES[tone])}
          >
            {captured ? (
              <KbdCombo aria-label={captured.display} className="gap-2">
                {getShortcutTokens(captured.combo).map((token, i) => (
                  <Fragment key={`${i}-${token}`}>
                    {i > 0 && <KbdComboPlus className="text-md" />}
                    <Kbd size="lg">{token}</Kbd>
                  </Fragment>
                ))}
              </KbdCombo>
            ) : (
              <span className="font-mono text-sm font-bold uppercase tracking-[0.12em] text-muted-foreground">{c.hint}</span>
            )}
          </div>
          <p role="status" aria-live="polite" className={cn('min-h-[2.8em] text-sm font-semibold', TEXT_TONES[tone])}>
            {status === 'idle' ? c.messageIdle : statusText}
          </p>
        </DialogBody>
        <DialogFooter className="justify-end">
          <Button variant="ghost" onClick={onCancel}>
            {c.cancel}
          </Button>
          {/* Never `disabled`: Save keeps its place in the Tab order whatever the status, so a
              fast Tab after a key press lands on it even while the availability check runs. */}
          <Button variant="primary" aria-disabled={!canSave && !checking} aria-busy={checking} onClick={onSave}>
            {c.save}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
