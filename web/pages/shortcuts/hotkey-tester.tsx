import { Check } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';

import { useDictation } from '@/dictation/use-dictation';
import { useI18n } from '@/i18n';
import { Card, cn } from '@/ui';
import { HotkeyChecklist, type HotkeyChecklistFlags } from '../shortcut-kit/hotkey-checklist';
import { HotkeyTranscript } from '../shortcut-kit/hotkey-transcript';
import { KeyCombo } from '../shortcut-kit/key-combo';
import { SHORTCUTS_COPY } from '@/i18n/copy/shortcuts';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ shortcuts: SHORTCUTS_COPY });

export type TesterPhase = 'idle' | 'listening' | 'release_now' | 'nailed';

export function phaseFor(pressed: boolean, flags: HotkeyChecklistFlags): TesterPhase {
  if (pressed) return flags.speak ? 'release_now' : 'listening';
  return flags.hold && flags.speak && flags.release ? 'nailed' : 'idle';
}

/** Follows the real dictation; the ticks stay for as long as the page is open. */
export function useHotkeyTester() {
  const { status, transcript, history } = useDictation();
  const [flags, setFlags] = useState<HotkeyChecklistFlags>({ hold: false, speak: false, release: false });
  const wasRecording = useRef(false);
  const pressed = status === 'recording';
  useEffect(() => {
    if (pressed) {
      wasRecording.current = true;
      setFlags((f) => (f.hold ? f : { ...f, hold: true }));
    } else if (wasRecording.current) {
      wasRecording.current = false;
      setFlags((f) => (f.release ? f : { ...f, release: true }));
    }
  }, [pressed]);
  useEffect(() => {
    if (transcript) setFlags((f) => (f.speak ? f : { ...f, speak: true }));
  }, [transcript]);
  const text = transcript || history[0]?.finalText || '';
  return { pressed, flags, phase: phaseFor(pressed, flags), text };
}

export function HotkeyTester({ combo }: { combo: string }) {
  const { t } = useI18n();
  const tt = t.shortcuts.tester;
  const { pressed, flags, phase, text } = useHotkeyTester();
  const phaseText = { idle: tt.phase.idle, listening: tt.phase.listening, release_now: tt.phase.releaseNow, nailed: tt.phase.nailed }[phase];
  const live = phase === 'listening' || phase === 'release_now';
  return (
    <Card data-slot="hotkey-tester" className="flex flex-col items-center gap-4 px-5 py-5">
      <span
        data-phase={phase}
        className={cn(
          'inline-flex items-center gap-2 rounded-full border-2 px-3 py-1 text-sm font-bold',
          phase === 'nailed' ? 'border-accent bg-accent text-accent-ink' : 'border-border bg-canvas text-foreground',
        )}
      >
        {phase === 'nailed' ? (
          <Check className="size-3.5" strokeWidth={3} aria-hidden="true" />
        ) : (
          <span aria-hidden="true" className={cn('size-2 rounded-full bg-accent', live && 'animate-status-blink')} />
        )}
        {phaseText}
      </span>
      <KeyCombo combo={combo} size="lg" pressed={pressed} idlePulse={phase === 'idle'} />
      <HotkeyTranscript
        text={text}
        placeholder={tt.transcript.placeholder}
        size="lg"
        listening={pressed}
        listeningAria={tt.transcript.listeningAria}
      />
      <HotkeyChecklist done={flags} labels={tt.checklist} layout="grid" className="w-full" />
    </Card>
  );
}
