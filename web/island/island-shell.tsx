// The pill and what it shows for each view. Everything here draws; the
// runtime decides. Texts from the backend are rendered as text only.
import { Check, KeyRound, RotateCw, Sparkle, TriangleAlert } from 'lucide-react';
import { forwardRef, useCallback, useEffect, useLayoutEffect, useRef, type ReactNode, type Ref } from 'react';
import { countNoun, type Copy, type Lang } from '@/i18n';
import { cn } from '@/ui/cn';
import { formatHistoryTime } from './island-history';
import type { IslandView } from './island-model';
import { Waveform, type LevelRef } from './island-waveform';

export const ISLAND_VISIBLE_HEIGHT = '36px';

type IslandCopy = Copy['island'];

export interface IslandShellProps {
  view: IslandView;
  copy: IslandCopy;
  lang: Lang;
  level: LevelRef;
  pillRef?: Ref<HTMLElement>;
  badgeRef?: Ref<HTMLButtonElement>;
  badgeShown: boolean;
  onRecover(): void;
  onPointerEnter(): void;
  onPointerLeave(): void;
  onCopyHistory(): void;
  onMoveHistory(direction: 1 | -1): void;
  onRestart(): void;
}

const LABEL = 'whitespace-nowrap font-mono text-[10px] font-bold uppercase leading-none tracking-[0.14em]';
const HINT = 'whitespace-nowrap text-[11px] font-medium leading-none';
const ICON = 'size-3.5 shrink-0';

function Dot() {
  return (
    <span aria-hidden="true" className="shrink-0 text-[11px] leading-none text-marble/35">
      ·
    </span>
  );
}

function Shimmer({ className }: { className?: string }) {
  return (
    <span aria-hidden="true" className={cn('island-shimmer-track relative block h-1.5 flex-1 overflow-hidden rounded-full', className)}>
      <span className="island-shimmer-glint absolute inset-y-0 left-0 block w-1/3 rounded-full" />
    </span>
  );
}

// The pill fades and folds away when it is hidden; it is drawn anew on the next reveal.
const COLLAPSE: Keyframe[] = [
  { opacity: 1, transform: 'none' },
  { opacity: 0, transform: 'scale(0.7, 0.2)' },
];

export function IslandShell(props: IslandShellProps) {
  const { view, badgeShown } = props;
  const hidden = view.kind === 'hidden';
  const sectionRef = useRef<HTMLElement | null>(null);
  const reveals = useRef(0);
  const wasHidden = useRef(true);
  if (wasHidden.current && !hidden) reveals.current += 1;

  useLayoutEffect(() => {
    const el = sectionRef.current;
    const still = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
    if (hidden && !wasHidden.current && el && typeof el.animate === 'function' && !still) {
      el.animate(COLLAPSE, { duration: 260, easing: 'cubic-bezier(0.4, 0, 0.7, 0.2)', fill: 'forwards' });
    }
    wasHidden.current = hidden;
  }, [hidden]);

  const { pillRef } = props;
  const setSection = useCallback(
    (el: HTMLElement | null) => {
      sectionRef.current = el;
      if (typeof pillRef === 'function') pillRef(el);
      else if (pillRef) (pillRef as { current: HTMLElement | null }).current = el;
    },
    [pillRef],
  );

  return (
    <div className="flex h-full w-full items-start justify-center overflow-hidden">
      <section
        key={`pill-${reveals.current}`}
        ref={setSection}
        data-testid="island-surface"
        data-state={view.kind}
        aria-live="polite"
        aria-atomic="true"
        aria-hidden={hidden ? true : undefined}
        onPointerEnter={props.onPointerEnter}
        onPointerLeave={props.onPointerLeave}
        className={cn(
          'island-width relative overflow-hidden rounded-b-[16px] border-x border-b border-marble/10 bg-machine-black text-marble',
          'shadow-[0_14px_36px_-10px_rgb(0_0_0/0.45),0_2px_6px_rgb(0_0_0/0.25)]',
          hidden ? 'pointer-events-none opacity-0' : 'island-pop',
        )}
        style={{ width: view.width, height: ISLAND_VISIBLE_HEIGHT, minHeight: ISLAND_VISIBLE_HEIGHT, maxHeight: ISLAND_VISIBLE_HEIGHT }}
      >
        {/* A faint sheen along the top edge gives the black some depth. */}
        <span aria-hidden="true" className="pointer-events-none absolute inset-x-6 top-0 h-px bg-gradient-to-r from-transparent via-marble/15 to-transparent" />
        <div
          key={view.kind}
          className={cn('island-content-in flex h-full w-full min-w-0 items-center gap-2 pl-4', badgeShown ? 'pr-[36px]' : 'pr-4')}
        >
          <IslandContent {...props} />
        </div>
        {badgeShown && <UpdateReadyBadge ref={props.badgeRef} label={props.copy.update.restartAria} onClick={props.onRestart} />}
      </section>
    </div>
  );
}

export function IslandContent(props: IslandShellProps): ReactNode {
  const { view, copy } = props;
  switch (view.kind) {
    case 'hidden':
      return null;
    case 'ambient':
      return (
        <div className="flex w-full justify-center px-1">
          <Waveform level={props.level} className="h-5 w-full max-w-[160px] opacity-80" />
        </div>
      );
    case 'dictating':
      return (
        <>
          <span aria-hidden="true" className="size-1.5 shrink-0 animate-status-blink rounded-full bg-terracotta shadow-[0_0_8px_var(--terracotta)]" />
          <span className={LABEL}>{copy.dictation}</span>
          {view.profileName ? (
            <>
              <Dot />
              <span className={cn(HINT, 'max-w-[80px] truncate text-marble/65')}>{view.profileName}</span>
            </>
          ) : null}
          {/* The row is cut on the right when the pill is narrow: let it trail off rather than stop dead. */}
          <Waveform level={props.level} className="h-5 min-w-[96px] flex-1 [mask-image:linear-gradient(90deg,#000_calc(100%-14px),transparent)]" />
        </>
      );
    case 'processing':
      return (
        <>
          <Sparkle aria-hidden="true" className={cn(ICON, 'fill-gold/30 text-gold')} strokeWidth={2.25} />
          <span className={LABEL}>{copy.processing[view.phase]}</span>
          <Shimmer className="ml-1 min-w-12" />
        </>
      );
    case 'success':
      return (
        <>
          <Check aria-hidden="true" className={cn(ICON, 'text-patina')} strokeWidth={3} />
          <span className={LABEL}>{copy.inserted}</span>
          <Dot />
          <span className={cn(HINT, 'text-marble/75')}>{countNoun(view.wordCount, copy.wordSingular, copy.wordPlural)}</span>
        </>
      );
    case 'recoverable':
      return (
        <>
          <TriangleAlert aria-hidden="true" className={cn(ICON, 'text-terracotta')} strokeWidth={2.25} />
          <span className={cn(LABEL, 'min-w-0 flex-1 truncate')}>{copy.recovery.failed}</span>
          <button
            type="button"
            disabled={view.copying}
            aria-label={copy.recovery.recoverAria}
            onClick={props.onRecover}
            className={cn(
              LABEL,
              '-mr-2 h-6 shrink-0 rounded-full bg-terracotta px-3 text-marble transition-[filter,opacity] duration-150',
              'hover:brightness-110 active:brightness-95 disabled:opacity-60',
            )}
          >
            {view.copying ? copy.recovery.copying : copy.recovery.recover}
          </button>
        </>
      );
    case 'copied':
      return (
        <>
          <Check aria-hidden="true" className={cn(ICON, 'text-patina')} strokeWidth={3} />
          <span className={LABEL}>{copy.copied.label}</span>
          <Dot />
          <span className={cn(HINT, 'min-w-0 truncate text-marble/60')}>{copy.copied.hint}</span>
        </>
      );
    case 'stt-blocked':
      return (
        <>
          <KeyRound aria-hidden="true" className={cn(ICON, 'text-terracotta')} strokeWidth={2.25} />
          <span className={cn(LABEL, 'min-w-0 truncate')}>{copy.sttBlocked[view.reason]}</span>
        </>
      );
    case 'history':
      return <HistoryStrip {...props} view={view} />;
  }
}

/** +1, -1 or 0 for a wheel turn: the larger axis decides, the vertical one on a tie. */
export function wheelDirection(deltaX: number, deltaY: number): 1 | -1 | 0 {
  const delta = Math.abs(deltaX) > Math.abs(deltaY) ? deltaX : deltaY;
  return delta > 0 ? 1 : delta < 0 ? -1 : 0;
}

function HistoryStrip(props: IslandShellProps & { view: Extract<IslandView, { kind: 'history' }> }) {
  const { view, copy, lang } = props;
  const stripRef = useRef<HTMLDivElement>(null);
  const moveRef = useRef(props.onMoveHistory);
  moveRef.current = props.onMoveHistory;

  // React's own wheel listener is passive, so it could not keep the page from scrolling.
  useEffect(() => {
    const el = stripRef.current;
    if (!el) return;
    const onWheel = (event: WheelEvent) => {
      const direction = wheelDirection(event.deltaX, event.deltaY);
      if (direction === 0) return;
      event.preventDefault();
      moveRef.current(direction);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  if (view.status !== 'ready') {
    const status = view.status === 'loading' ? copy.history.loading : view.status === 'empty' ? copy.history.empty : copy.history.unavailable;
    return (
      <div ref={stripRef} data-testid="island-history" className="flex h-full w-full min-w-0 items-center gap-2">
        <span className={cn(LABEL, 'text-marble/55')}>{copy.history.latest}</span>
        <Dot />
        <span className={cn(LABEL, view.status === 'error' ? 'text-terracotta' : 'text-marble/80')}>{status}</span>
        {view.status === 'loading' && <Shimmer className="ml-1 min-w-14" />}
      </div>
    );
  }

  return (
    <div ref={stripRef} data-testid="island-history" className="flex h-full w-full min-w-0">
      <button
        type="button"
        disabled={view.copying}
        aria-label={`${copy.history.copyAria}: ${view.preview}`}
        onClick={props.onCopyHistory}
        className="group -ml-2 flex h-full w-[calc(100%+16px)] min-w-0 items-center gap-2 rounded-b-[14px] px-2 text-left transition-colors duration-150 hover:bg-marble/[0.06]"
      >
        <span className={cn(LABEL, 'text-marble/55')}>{copy.history.latest}</span>
        <Dot />
        <span className={cn(HINT, 'min-w-0 flex-1 truncate text-marble/90')}>
          {view.copying ? <span className={LABEL}>{copy.history.copying}</span> : `“${view.preview}”`}
        </span>
        <span className="shrink-0 font-mono text-[10px] leading-none text-marble/45 tabular-nums">{formatHistoryTime(view.startedAtMs, lang)}</span>
        <span className="shrink-0 rounded-full bg-marble/10 px-1.5 py-[3px] font-mono text-[9px] leading-none text-marble/70 tabular-nums">
          {view.position}/{view.total}
        </span>
      </button>
    </div>
  );
}

export const UpdateReadyBadge = forwardRef<HTMLButtonElement, { label: string; onClick(): void }>(function UpdateReadyBadge({ label, onClick }, ref) {
  return (
    <button
      ref={ref}
      type="button"
      data-testid="island-update-restart"
      aria-label={label}
      title={label}
      onClick={onClick}
      className="absolute bottom-2 right-2 inline-flex size-5 items-center justify-center rounded-full bg-gold/15 text-gold/75 ring-1 ring-gold/25 transition-colors duration-150 hover:bg-gold/25 hover:text-gold"
    >
      <RotateCw aria-hidden="true" className="size-3" strokeWidth={2.5} />
    </button>
  );
});
