// The key card (one provider's key: its status, the editor or the stored key
// with test, replace and remove) and the speech key's "how to get one" steps.
// The API keys page shows both providers; onboarding shows the speech key.
import { AlertTriangle, Check, ExternalLink, KeyRound } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { openUrl } from '@/app/window-helpers';
import { useI18n, type Lang } from '@/i18n/i18n';
import { Button, Card, ConfirmDialog, Input } from '@/ui';
import { cn } from '@/ui/cn';
import type { KeyEntry } from '@/pages/keys/use-api-keys';
import { API_KEYS_COPY } from '@/i18n/copy/api-keys';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ apiKeys: API_KEYS_COPY });

// Where users create a speech key; opened in their own browser.
export const SPEECH_CONSOLE_URL = 'https://console.soniox.com';

const DATE_LOCALES: Record<Lang, string> = { fr: 'fr-FR', en: 'en-GB' };

export function formatValidatedAt(iso: string | null, lang: Lang): string {
  if (!iso) return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  return new Intl.DateTimeFormat(DATE_LOCALES[lang], { day: 'numeric', month: 'short', year: 'numeric' }).format(date);
}

/**
 * Locked, with no entry of ours to be seen: a key can still be saved, as the
 * Secret Service asks the user to unlock the keyring then. A key known to be
 * stored (its entry is there, locked) is only shown as locked.
 */
export function canSaveThroughLock(entry: Pick<KeyEntry, 'unreadable' | 'keyringLocked'>): boolean {
  return entry.unreadable !== null && entry.keyringLocked === 'keyring';
}

export function ApiKeyStatusTag({ entry }: { entry: KeyEntry }) {
  const { t, lang } = useI18n();
  const s = t.apiKeys.status;
  let body: ReactNode;
  let tone: string;
  if (entry.loading) {
    tone = 'text-muted-foreground';
    body = s.loading;
  } else if (entry.unreadable) {
    tone = 'text-danger';
    body = (
      <>
        <AlertTriangle aria-hidden="true" />
        {entry.keyringLocked ? s.locked : s.unreadable}
      </>
    );
  } else if (entry.masked === null) {
    tone = 'text-muted-foreground';
    body = s.absent;
  } else if (entry.status === 'error') {
    tone = 'text-danger';
    body = (
      <>
        <AlertTriangle aria-hidden="true" />
        {s.error}
      </>
    );
  } else {
    // Patina darkened toward the text colour so it reads on light cards too.
    tone = '[color:color-mix(in_srgb,var(--patina)_55%,var(--text-primary))]';
    body = (
      <>
        <Check aria-hidden="true" strokeWidth={3} />
        {s.validPrefix + formatValidatedAt(entry.validatedAt, lang)}
      </>
    );
  }
  return (
    <span
      data-slot="api-key-status"
      className={cn('inline-flex shrink-0 items-center gap-1 text-sm font-semibold [&_svg]:size-3.5', tone)}
    >
      {body}
    </span>
  );
}

export interface ApiKeyCardProps {
  entry: KeyEntry;
  name: ReactNode;
  role: ReactNode;
  hint?: ReactNode;
  className?: string;
}

export function ApiKeyCard({ entry, name, role, hint, className }: ApiKeyCardProps) {
  const { t } = useI18n();
  const c = t.apiKeys;
  const [replacing, setReplacing] = useState(false);
  const [text, setText] = useState('');
  const [confirmRemove, setConfirmRemove] = useState(false);
  const [removing, setRemoving] = useState(false);
  const stored = entry.masked !== null;
  // The field is there from the first frame, before the keyring has answered,
  // and text typed into it stays: a key found stored meanwhile does not take
  // the field away from under the user's fingers (they are replacing it).
  const replacingNow = replacing || (stored && text !== '');
  const lockedButSavable = canSaveThroughLock(entry);
  const editing = (!entry.unreadable || lockedButSavable) && (!stored || replacingNow);

  const save = async () => {
    if (!text.trim() || entry.busy) return;
    if (await entry.save(text)) {
      setText('');
      setReplacing(false);
    }
  };

  const cancel = () => {
    setText('');
    setReplacing(false);
    entry.clearMark();
  };

  const remove = async () => {
    setRemoving(true);
    try {
      await entry.remove();
    } finally {
      setRemoving(false);
      setConfirmRemove(false);
    }
  };

  return (
    <Card data-provider={entry.provider} className={className}>
      <div className="flex items-start justify-between gap-3">
        <div className="flex min-w-0 items-start gap-2.5">
          <span
            aria-hidden="true"
            className="inline-flex size-[26px] shrink-0 items-center justify-center rounded-sm border-2 border-border bg-muted [&_svg]:size-3.5"
          >
            <KeyRound strokeWidth={2.5} />
          </span>
          <div className="flex min-w-0 flex-col gap-0.5">
            <h3 className="text-md font-bold leading-tight">{name}</h3>
            <p className="text-sm text-muted-foreground">{role}</p>
            {hint ? <p className="text-sm text-muted-foreground">{hint}</p> : null}
          </div>
        </div>
        <ApiKeyStatusTag entry={entry} />
      </div>

      {entry.unreadable ? (
        <div className="flex items-center justify-between gap-2" role="alert">
          <p className="text-sm text-danger">
            {lockedButSavable ? (
              c.lockedSave
            ) : entry.keyringLocked ? (
              c.locked
            ) : (
              <>
                {c.unreadable} <span className="text-muted-foreground">({entry.unreadable})</span>
              </>
            )}
          </p>
          <Button size="sm" onClick={() => void entry.reload()}>
            {c.actions.retry}
          </Button>
        </div>
      ) : null}

      {editing ? (
        <form
          className="flex flex-col gap-1.5"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <Input
            type="password"
            autoComplete="off"
            spellCheck={false}
            placeholder={c.editor.placeholder}
            aria-label={c.editor.placeholder}
            aria-invalid={entry.mark === 'invalid' || undefined}
            value={text}
            disabled={entry.busy}
            onChange={(e) => setText(e.target.value)}
          />
          {entry.mark === 'invalid' ? <p className="text-sm font-semibold text-danger">{c.editor.invalid}</p> : null}
          {entry.mark === 'unverified' ? <p className="text-sm font-semibold text-danger">{c.editor.unverified}</p> : null}
          <div className="flex items-center gap-2">
            <Button type="submit" size="sm" variant="primary" disabled={entry.busy || !text.trim()}>
              {entry.busy ? c.actions.saving : c.actions.save}
            </Button>
            {stored ? (
              <Button size="sm" variant="ghost" disabled={entry.busy} onClick={cancel}>
                {c.actions.cancel}
              </Button>
            ) : null}
          </div>
        </form>
      ) : null}

      {stored && !replacingNow && !entry.unreadable ? (
        <div className="flex items-center justify-between gap-2">
          <code data-slot="api-key-masked" className="font-mono text-base">
            {entry.masked}
          </code>
          <div className="flex items-center gap-2">
            <Button size="sm" disabled={entry.busy} onClick={() => void entry.test()}>
              {entry.busy ? c.actions.testing : c.actions.test}
            </Button>
            <Button size="sm" disabled={entry.busy} onClick={() => setReplacing(true)}>
              {c.actions.replace}
            </Button>
            <Button size="sm" variant="ghost" disabled={entry.busy} onClick={() => setConfirmRemove(true)}>
              {c.actions.remove}
            </Button>
          </div>
        </div>
      ) : null}

      <ConfirmDialog
        open={confirmRemove}
        title={c.removeDialog.title}
        body={c.removeDialog.body}
        confirmLabel={c.removeDialog.confirm}
        cancelLabel={c.removeDialog.cancel}
        destructive
        pending={removing}
        onConfirm={() => void remove()}
        onCancel={() => setConfirmRemove(false)}
      />
    </Card>
  );
}

export function SpeechKeyTutorial({ className }: { className?: string }) {
  const { t } = useI18n();
  const c = t.apiKeys.tutorial;
  return (
    <div data-slot="speech-key-tutorial" className={cn('flex flex-col gap-2', className)}>
      <div>
        <Button size="sm" onClick={() => void openUrl(SPEECH_CONSOLE_URL).catch(() => {})}>
          <ExternalLink aria-hidden="true" />
          {c.createKey}
        </Button>
      </div>
      <ol className="flex list-decimal flex-col gap-1 pl-5 text-sm text-secondary-foreground">
        <li>{c.step1}</li>
        <li>{c.step2}</li>
        <li>{c.step3}</li>
      </ol>
    </div>
  );
}

export interface SpeechKeyCardProps {
  /** The speech entry of `useApiKeys()`. */
  entry: KeyEntry;
  /** The tutorial while no key is stored (default true). */
  withTutorial?: boolean;
  /** Onboarding puts it above the card; the API keys page below (the default). */
  tutorialPosition?: 'above' | 'below';
  className?: string;
}

/** The speech key: its tutorial while none is stored, then its card. */
export function SpeechKeyCard({ entry, withTutorial = true, tutorialPosition = 'below', className }: SpeechKeyCardProps) {
  const { t } = useI18n();
  const showTutorial = withTutorial && !entry.loading && (!entry.unreadable || canSaveThroughLock(entry)) && entry.masked === null;
  const tutorial = showTutorial ? <SpeechKeyTutorial /> : null;
  return (
    <div className={cn('flex flex-col gap-3', className)}>
      {tutorialPosition === 'above' ? tutorial : null}
      <ApiKeyCard entry={entry} name={t.apiKeys.soniox.name} role={t.apiKeys.soniox.role} />
      {tutorialPosition === 'below' ? tutorial : null}
    </div>
  );
}
