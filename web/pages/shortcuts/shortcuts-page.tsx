import { RotateCcw } from 'lucide-react';
import { useState } from 'react';
import { toast } from 'sonner';

import { describeError } from '@/app/errors';
import { useI18n } from '@/i18n';
import {
  Button,
  FieldRow,
  Header,
  HeaderLeft,
  HeaderSubtitle,
  HeaderTitle,
  PageBody,
  SectionBlock,
  SectionBlockBody,
  SectionBlockHead,
  SectionBlockTitle,
} from '@/ui';
import { HotkeyTester } from './hotkey-tester';
import { KeyCombo } from '../shortcut-kit/key-combo';
import { DEFAULT_DICTATION_COMBO } from '../shortcut-kit/shortcut-capture';
import { ShortcutCaptureDialog } from '../shortcut-kit/shortcut-capture-dialog';
import { DictationBindingNote } from '../shortcut-kit/dictation-binding-note';
import { useShortcuts, type ShortcutEntry, type ShortcutPorts } from '../shortcut-kit/use-shortcuts';
import { SHORTCUTS_COPY } from '@/i18n/copy/shortcuts';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ shortcuts: SHORTCUTS_COPY });

export interface ShortcutsPageProps {
  /** Tests: the store and rebind calls. */
  ports?: ShortcutPorts;
  isRegistered?: (combo: string) => Promise<boolean>;
  suspend?: () => () => Promise<void>;
}

export function ShortcutsPage({ ports, isRegistered, suspend }: ShortcutsPageProps = {}) {
  const { t } = useI18n();
  const { shortcuts, update, reset, isUpdating } = useShortcuts(ports);
  const [capturing, setCapturing] = useState<ShortcutEntry | null>(null);
  const dictation = shortcuts.find((s) => s.action === 'dictation');
  const editor = t.shortcuts.editor;

  const onConfirm = (entry: ShortcutEntry, combo: string) => {
    setCapturing(null);
    update({ action: entry.action, combo, previousCombo: entry.storedCombo }).then(
      () => toast.success(editor.successUpdated),
      (error) => toast.error(editor.failedUpdate, { description: describeError(error) }),
    );
  };
  const onReset = (entry: ShortcutEntry) => {
    reset({ action: entry.action, previousCombo: entry.storedCombo, defaultCombo: entry.defaultCombo }).then(
      () => toast.success(editor.successReset),
      (error) => toast.error(editor.failedReset, { description: describeError(error) }),
    );
  };

  return (
    <>
      <Header>
        <HeaderLeft className="flex-col items-start gap-0.5">
          <HeaderTitle>{t.shortcuts.header.title}</HeaderTitle>
          <HeaderSubtitle>{t.shortcuts.header.subtitle}</HeaderSubtitle>
        </HeaderLeft>
      </Header>
      <PageBody>
        <HotkeyTester combo={dictation?.currentCombo ?? DEFAULT_DICTATION_COMBO} />
        <SectionBlock>
          <SectionBlockHead>
            <SectionBlockTitle>{editor.sectionTitle}</SectionBlockTitle>
          </SectionBlockHead>
          <SectionBlockBody className="gap-0">
            {shortcuts.map((entry) => (
              <FieldRow key={entry.action} data-action={entry.action} className="flex items-center justify-between gap-3 py-2">
                <span className="flex flex-col gap-0.5">
                  <span className="text-base font-semibold">
                    {(t.shortcuts.actions as Record<string, string>)[entry.action] ?? entry.action}
                  </span>
                  {entry.action === 'dictation' && <DictationBindingNote />}
                </span>
                <span className="flex items-center gap-2">
                  <KeyCombo combo={entry.currentCombo} />
                  {entry.source === 'user' && (
                    <Button
                      variant="ghost"
                      size="icon"
                      title={editor.resetToDefault}
                      aria-label={editor.resetToDefault}
                      disabled={isUpdating}
                      onClick={() => onReset(entry)}
                    >
                      <RotateCcw aria-hidden="true" />
                    </Button>
                  )}
                  <Button disabled={isUpdating} onClick={() => setCapturing(entry)}>
                    {editor.change}
                  </Button>
                </span>
              </FieldRow>
            ))}
          </SectionBlockBody>
        </SectionBlock>
      </PageBody>
      <ShortcutCaptureDialog
        open={capturing !== null}
        entry={capturing}
        onConfirm={(captured) => capturing && onConfirm(capturing, captured.combo)}
        onCancel={() => setCapturing(null)}
        isRegistered={isRegistered}
        suspend={suspend}
      />
    </>
  );
}
