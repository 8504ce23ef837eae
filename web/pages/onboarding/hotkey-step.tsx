// The hotkey step: a real dictation with the user's shortcut. Focus rests on
// a read-only target inside the page, so what the dictation types into this
// window cannot press a button.
import { useNavigate } from '@tanstack/react-router';
import { useEffect, useReducer, useRef, useState } from 'react';
import { toast } from 'sonner';
import { isMacPlatform } from '@/app/desktop-platform';
import { describeError } from '@/app/errors';
import { useDictation } from '@/dictation/use-dictation';
import { platformText } from '@/i18n/compose';
import { useI18n } from '@/i18n';
import { Button } from '@/ui';
import { HotkeyChecklist, HotkeyTranscript, KeyCombo } from '../shortcut-kit';
import { ShortcutCaptureDialog } from '../shortcut-kit/shortcut-capture-dialog';
import { DEFAULT_DICTATION_COMBO } from '../shortcut-kit/shortcut-capture';
import { useShortcuts } from '../shortcut-kit/use-shortcuts';
import { DictationBindingNote } from '../shortcut-kit/dictation-binding-note';
import { INITIAL_HOTKEY_PROGRESS, isHotkeyDone, nextHotkeyProgress, type HotkeyProgress } from './hotkey-progress';
import { ADVANCE_DELAY_MS } from './onboarding-steps';
import { OnboardingStepShell } from './step-shell';
import { useOnboarding } from './use-onboarding';
import { ONBOARDING_COPY } from '@/i18n/copy/onboarding';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ onboarding: ONBOARDING_COPY });

type AdvanceState = 'waiting' | 'advancing' | 'failed' | 'done';

export function HotkeyStep() {
  const { t } = useI18n();
  const copy = t.onboarding.hotkey;
  const mac = isMacPlatform();
  const navigate = useNavigate();
  const view = useDictation();
  const { advance } = useOnboarding();
  const { shortcuts, update, isUpdating } = useShortcuts();
  const entry = shortcuts.find((s) => s.action === 'dictation') ?? null;
  const combo = entry?.currentCombo ?? DEFAULT_DICTATION_COMBO;
  const [editing, setEditing] = useState(false);

  const [progress, feed] = useReducer(nextHotkeyProgress, view, (first) => nextHotkeyProgress(INITIAL_HOTKEY_PROGRESS as HotkeyProgress, first));
  useEffect(() => feed(view), [view]);

  const [advanceState, setAdvanceState] = useState<AdvanceState>('waiting');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const runAdvance = async () => {
    setAdvanceState('advancing');
    try {
      await advance('notifications');
    } catch {
      if (alive.current) setAdvanceState('failed');
      return;
    }
    if (!alive.current) return;
    setAdvanceState('done');
    timer.current = setTimeout(() => void navigate({ to: '/onboarding/notifications' }), ADVANCE_DELAY_MS);
  };

  // Once per visit, the first time all three latches hold.
  const started = useRef(false);
  const done = isHotkeyDone(progress);
  useEffect(() => {
    if (!done || started.current) return;
    started.current = true;
    void runAdvance();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [done]);

  const target = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (!editing) target.current?.focus({ preventScroll: true });
  }, [editing, view.status]);

  const title = done ? copy.titleNailed : progress.hold && progress.speak ? copy.titleReleaseNow : progress.hold ? copy.titleListening : copy.titleIdle;
  const shown = view.transcript || view.history[0]?.finalText || '';

  const onConfirm = (captured: { combo: string }) => {
    setEditing(false);
    if (!entry) return;
    update({ action: entry.action, combo: captured.combo, previousCombo: entry.storedCombo }).then(
      () => toast.success(copy.shortcutUpdated),
      (error: unknown) => toast.error(copy.shortcutUpdateFailed, { description: describeError(error) }),
    );
  };

  return (
    <OnboardingStepShell
      eyebrow={platformText(copy, 'eyebrow', mac)}
      visual={
        <div className="flex max-w-[360px] flex-col items-center gap-3 text-center">
          <KeyCombo combo={combo} size="lg" pressed={view.status === 'recording'} idlePulse={!progress.hold} />
          <DictationBindingNote />
        </div>
      }
      title={title}
      description={copy.description}
      actions={
        <>
          {advanceState === 'failed' ? (
            <Button variant="primary" size="lg" onClick={() => void runAdvance()}>
              {copy.advanceRetry}
            </Button>
          ) : null}
          <Button
            variant="ghost"
            size="sm"
            disabled={!entry || isUpdating}
            onClick={() => {
              // The dialog gives the focus back to what held it when it opened: the target, not this button.
              target.current?.focus({ preventScroll: true });
              setEditing(true);
            }}
          >
            {copy.changeShortcut}
          </Button>
        </>
      }
      hint={copy.tip}
    >
      <textarea
        ref={target}
        readOnly
        tabIndex={-1}
        aria-label={copy.tryTargetAria}
        data-slot="hotkey-try-target"
        className="sr-only"
        value=""
      />
      <HotkeyTranscript text={shown} placeholder={copy.transcriptPlaceholder} size="lg" listening={view.status === 'recording'} className="max-w-[520px]" />
      <HotkeyChecklist
        done={{ hold: progress.hold, speak: progress.speak, release: progress.release }}
        labels={{ hold: copy.checklistHold, speak: copy.checklistSpeak, release: copy.checklistRelease }}
        layout="grid"
        className="w-full max-w-[520px]"
      />
      <ShortcutCaptureDialog open={editing} entry={entry} onConfirm={onConfirm} onCancel={() => setEditing(false)} />
    </OnboardingStepShell>
  );
}
