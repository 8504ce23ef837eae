// Announces the updater's state in the main window: short toasts for a
// check's result, a card for an update, and for a critical update a view
// that blocks the window until it is installed.
import { Check, Download, Info, RotateCw, TriangleAlert, X } from 'lucide-react';
import { useEffect, useId, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { useI18n } from '@/i18n';
import { Button } from '@/ui/button';
import { cn } from '@/ui/cn';
import { useInstallSequence } from './install-sequence';
import { useUpdater, type UpdateMeta } from './use-updater';

/** A whole percentage, capped at 100; null when the size is not known. */
export function progressPercent(downloaded: number, total: number | null): number | null {
  if (total === null || !(total > 0)) return null;
  return Math.min(100, Math.max(0, Math.round((downloaded / total) * 100)));
}

export function UpdateProgressBar({ downloaded, total, label }: { downloaded: number; total: number | null; label: string }) {
  const percent = progressPercent(downloaded, total);
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent ?? undefined}
      className="relative h-2 w-full overflow-hidden rounded-full border-2 border-border bg-muted"
    >
      {percent === null ? (
        <div data-indeterminate="" className="absolute inset-y-0 left-0 w-2/5 animate-pulse rounded-full bg-primary" />
      ) : (
        <div className="h-full rounded-full bg-primary transition-[width] duration-300" style={{ width: `${percent}%` }} />
      )}
    </div>
  );
}

const CORNER = 'fixed bottom-4 left-4 z-50';

function CardTitle({ children }: { children: string }) {
  return <div className="text-xs font-bold uppercase tracking-[0.1em] text-muted-foreground">{children}</div>;
}

export function UpdateNotifier() {
  const { t } = useI18n();
  const { state, restart, dismiss } = useUpdater();
  const sequence = useInstallSequence();
  const titleId = useId();
  const copy = t.updater;

  let view = null;
  if (state.kind === 'not_configured') {
    view = (
      <div role="status" data-slot="update-toast" className={cn(CORNER, 'flex items-center gap-2 rounded-md border-2 border-border bg-card px-3 py-2 text-sm')}>
        <Info aria-hidden className="size-4 text-muted-foreground" />
        {copy.notConfigured}
      </div>
    );
  } else if (state.kind === 'checking' && state.manual) {
    view = (
      <div role="status" data-slot="update-toast" className={cn(CORNER, 'flex items-center gap-2 rounded-md border-2 border-border bg-card px-3 py-2 text-sm')}>
        <RotateCw aria-hidden className="size-4 animate-spin text-muted-foreground" />
        {copy.checking}
      </div>
    );
  } else if (state.kind === 'up_to_date') {
    view = (
      <div role="status" data-slot="update-toast" className={cn(CORNER, 'flex items-center gap-2 rounded-md border-2 border-border bg-card px-3 py-2 text-sm')}>
        <Check aria-hidden className="size-4 text-olive" />
        {copy.upToDate}
      </div>
    );
  } else if (state.kind === 'error') {
    view = (
      <div role="alert" data-slot="update-toast" className={cn(CORNER, 'flex max-w-[320px] items-start gap-2 rounded-md border-2 border-crimson bg-card px-3 py-2 text-sm')}>
        <TriangleAlert aria-hidden className="mt-0.5 size-4 shrink-0 text-danger" />
        <div className="min-w-0 flex-1">
          <div className="font-bold">{state.during === 'install' ? copy.installFailed : copy.checkFailed}</div>
          <div className="truncate text-muted-foreground" title={state.message}>
            {state.message}
          </div>
        </div>
        <Button variant="ghost" size="icon-xs" aria-label={copy.closeAria} onClick={dismiss}>
          <X />
        </Button>
      </div>
    );
  } else if ((state.kind === 'available' || state.kind === 'downloading') && state.meta.critical) {
    view = <CriticalUpdate meta={state.meta} state={state} titleId={titleId} onInstall={sequence.start} />;
  } else if (state.kind === 'available' || state.kind === 'downloading' || state.kind === 'ready') {
    view = (
      <section
        aria-label={copy[state.kind].title}
        className={cn(CORNER, 'kit-shadow flex w-64 flex-col gap-2 rounded-md border-3 border-border bg-card p-3 [--sh-color:var(--terracotta)] [--sh:4px]')}
      >
        <div className="flex items-center justify-between gap-2">
          <CardTitle>{copy[state.kind].title}</CardTitle>
          {state.kind === 'available' && (
            <Button variant="ghost" size="icon-xs" aria-label={copy.available.dismissAria} onClick={dismiss}>
              <X />
            </Button>
          )}
        </div>
        <div className="font-mono text-sm">{state.meta.version}</div>
        {state.kind === 'available' && (
          <Button variant="primary" size="sm" className="w-full" onClick={sequence.start}>
            <Download />
            {copy.available.cta}
          </Button>
        )}
        {state.kind === 'downloading' && (
          <UpdateProgressBar downloaded={state.downloaded} total={state.total} label={copy.downloading.title} />
        )}
        {state.kind === 'ready' && (
          <Button variant="primary" size="sm" className="w-full" onClick={() => void restart()}>
            <RotateCw />
            {copy.ready.cta}
          </Button>
        )}
      </section>
    );
  }

  return (
    <>
      {view}
      {sequence.dialog}
    </>
  );
}

type CriticalState =
  | { kind: 'available'; meta: UpdateMeta }
  | { kind: 'downloading'; meta: UpdateMeta; downloaded: number; total: number | null };

const OWN = 'data-critical-update';

const DIALOG = '[role="dialog"], [role="alertdialog"]';
const isDialogLayer = (el: Element) => el.matches(DIALOG) || el.querySelector(DIALOG) !== null;

/** Whether a dialog other than the blocking view is in the page (open dialogs are mounted, closed ones are not). */
function otherDialogOpen(): boolean {
  return [...document.querySelectorAll(DIALOG)].some((el) => !el.closest(`[${OWN}]`));
}

/**
 * True while another dialog is open. The blocking view steps aside for it:
 * covering it would leave its buttons under the view (a quit confirmation
 * during a dictation, say), clickable but unseen.
 */
function useOtherDialogOpen(): boolean {
  const [open, setOpen] = useState(otherDialogOpen);
  useEffect(() => {
    const look = () => setOpen(otherDialogOpen());
    look();
    const watcher = new MutationObserver(look);
    watcher.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['role'] });
    return () => watcher.disconnect();
  }, []);
  return open;
}

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * While the view is up, the keyboard stays in it: everything else in the
 * page is inert (a later addition too), Tab and Shift+Tab go round its own
 * controls, and focus that lands elsewhere comes back. When it has no
 * control (the install runs), the view itself holds the focus, so typing
 * reaches nothing beneath.
 */
function useKeyboardTrap(own: RefObject<HTMLElement | null>, dialog: RefObject<HTMLElement | null>, stage: string): void {
  // In the commit that shows or removes the view, so the page is never left inert after it.
  useLayoutEffect(() => {
    const root = own.current;
    if (!root) return;
    const madeInert: Element[] = [];
    // Another dialog opening is not shut: the view steps aside for it.
    const shut = (el: Element) => {
      if (el === root || el.hasAttribute('inert') || el.tagName === 'SCRIPT' || isDialogLayer(el)) return;
      el.setAttribute('inert', '');
      madeInert.push(el);
    };
    for (const el of [...document.body.children]) shut(el);
    const watcher = new MutationObserver((records) => {
      // Another dialog opening brings its overlay and guards too: the view is about to step aside.
      if (otherDialogOpen()) return;
      for (const record of records) for (const node of record.addedNodes) if (node instanceof Element) shut(node);
    });
    watcher.observe(document.body, { childList: true });

    const controls = () => [...root.querySelectorAll<HTMLElement>(FOCUSABLE)];
    const onKeyDown = (event: KeyboardEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      // No key reaches the page's own shortcuts (Ctrl+N, the history's keys)
      // beneath: a key sent elsewhere stops here, one in the view at its edge.
      if (!target || (!root.contains(target) && !target.closest(DIALOG))) event.stopPropagation();
      if (event.key !== 'Tab') return;
      const list = controls();
      event.preventDefault();
      if (list.length === 0) {
        dialog.current?.focus();
        return;
      }
      const at = list.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at + 1) % list.length;
      list[next].focus();
    };
    const onFocusIn = (event: FocusEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (target && (root.contains(target) || target.closest(DIALOG))) return;
      (controls()[0] ?? dialog.current)?.focus();
    };
    const keepKey = (event: KeyboardEvent) => event.stopPropagation();
    document.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('focusin', onFocusIn, true);
    root.addEventListener('keydown', keepKey);
    return () => {
      watcher.disconnect();
      root.removeEventListener('keydown', keepKey);
      document.removeEventListener('keydown', onKeyDown, true);
      document.removeEventListener('focusin', onFocusIn, true);
      for (const el of madeInert) el.removeAttribute('inert');
    };
  }, [own, dialog]);

  // The focused button goes when the install starts: the view takes the focus.
  useEffect(() => {
    const root = own.current;
    if (!root || root.contains(document.activeElement)) return;
    (root.querySelector<HTMLElement>(FOCUSABLE) ?? dialog.current)?.focus();
  }, [own, dialog, stage]);
}

function CriticalUpdate({ meta, state, titleId, onInstall }: { meta: UpdateMeta; state: CriticalState; titleId: string; onInstall: () => void }) {
  const yielding = useOtherDialogOpen();
  if (yielding) return null;
  return createPortal(<CriticalUpdateView meta={meta} state={state} titleId={titleId} onInstall={onInstall} />, document.body);
}

function CriticalUpdateView({ meta, state, titleId, onInstall }: { meta: UpdateMeta; state: CriticalState; titleId: string; onInstall: () => void }) {
  const { t } = useI18n();
  const copy = t.updater.critical;
  const own = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useKeyboardTrap(own, dialog, state.kind);
  return (
    <div ref={own} {...{ [OWN]: '' }} className="fixed inset-0 z-[100] flex items-center justify-center bg-foreground/60 p-4 backdrop-blur-sm">
      <div
        ref={dialog}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        className="flex w-full max-w-sm flex-col gap-3 rounded-md border-3 border-crimson bg-card p-5 text-foreground outline-none"
      >
        <div className="flex items-center gap-2">
          <TriangleAlert aria-hidden className="size-5 text-danger" />
          <h2 id={titleId} className="text-lg font-bold">
            {copy.title}
          </h2>
        </div>
        <p className="text-sm text-muted-foreground">{copy.body}</p>
        {state.kind === 'available' ? (
          <div className="flex justify-end">
            <Button variant="danger" size="sm" autoFocus onClick={onInstall}>
              <Download />
              {`${copy.ctaPrefix}${meta.version}${copy.ctaSuffix}`}
            </Button>
          </div>
        ) : (
          <div className="flex flex-col gap-2">
            <div className="text-sm">{`${copy.installingPrefix}${meta.version}…`}</div>
            <UpdateProgressBar downloaded={state.downloaded} total={state.total} label={`${copy.installingPrefix}${meta.version}…`} />
          </div>
        )}
      </div>
    </div>
  );
}
