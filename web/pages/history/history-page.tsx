// The dictation history: the newest sessions grouped by day, with search,
// filters, a detail dialog that copies or deletes, and the outbox's backlog.
// Window titles and dictated texts come from outside: they are rendered as
// text nodes only, never as markup.
import { useQuery } from '@tanstack/react-query';
import { ChevronDown, RefreshCw, Search, SlidersHorizontal, Trash2 } from 'lucide-react';
import { Fragment, useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { toast } from 'sonner';

import { useRpc } from '@/app/backend';
import { isMacPlatform } from '@/app/desktop-platform';
import { findAppByBundleId, SOURCES, type HistorySource } from '@/dictation/app-catalog';
import { getDictationShortcut, onDictationShortcutChange } from '@/dictation/dictation-shortcuts';
import { needsNativeListener } from '@/dictation/shortcut-combo';
import { countNoun, fill, platformText } from '@/i18n';
import { useI18n } from '@/i18n/i18n';
import { writeText as shellWriteText } from '@/shell/clipboard';
import {
  Badge,
  Button,
  Card,
  Checkbox,
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  EmptyState,
  EmptyStateDescription,
  EmptyStateHint,
  EmptyStateTitle,
  Header,
  HeaderActions,
  HeaderLeft,
  HeaderSubtitle,
  HeaderTitle,
  Input,
  Kbd,
  KbdCombo,
  Label,
  PageBody,
  Popover,
  PopoverContent,
  PopoverSeparator,
  PopoverTrigger,
  RadioGroup,
  RadioGroupItem,
} from '@/ui';
import { cn } from '@/ui/cn';
import { getShortcutLabel, getShortcutTokens } from '../keyboard/shortcut-labels';
import { useProfiles } from '@/app/lists/profiles';
import {
  activeFilterCount,
  ALL_SOURCES_FILTER,
  countWords,
  filterItems,
  formatDateTime,
  formatDuration,
  formatTime,
  groupItems,
  highlightParts,
  sourceOf,
  type Bucket,
  type HistoryFilter,
  type HistoryRange,
} from './history-model';
import { DictationBindingNote } from '../shortcut-kit/dictation-binding-note';
import { DeleteConfirmDialog, ListLoadError, ListLoading, ListRefreshError, useDeleteConfirm } from '../list-kit';
import { useDictationHistory, type HistoryItem } from '@/app/lists/dictation-history';
import { HISTORY_COPY } from '@/i18n/copy/history';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ history: HISTORY_COPY });

export { clearPendingDictations, useDictationHistory } from '@/app/lists/dictation-history';

const DEFAULT_COMBO = 'Alt+D';

const SOURCE_VARIANT: Record<HistorySource, 'aegean' | 'hyacinth' | 'patina' | 'gold' | 'default'> = {
  mail: 'aegean',
  chat: 'hyacinth',
  code: 'patina',
  notes: 'gold',
  ai: 'default',
  other: 'default',
};

const BUCKET_KEY: Record<Bucket, 'bucketToday' | 'bucketYesterday' | 'bucketThisWeek' | 'bucketThisMonth' | 'bucketEarlier'> = {
  today: 'bucketToday',
  yesterday: 'bucketYesterday',
  thisWeek: 'bucketThisWeek',
  thisMonth: 'bucketThisMonth',
  earlier: 'bucketEarlier',
};

const RANGE_KEY: Record<HistoryRange, 'today' | 'sevenDays' | 'thirtyDays' | 'allTime'> = {
  today: 'today',
  '7d': 'sevenDays',
  '30d': 'thirtyDays',
  all: 'allTime',
};

function onMac(): boolean {
  try {
    return isMacPlatform();
  } catch {
    return false;
  }
}

/** The page clipboard first; the host's when the web view refuses (no gesture, insecure scheme). */
export async function copyText(text: string | null | undefined, texts: { copySuccess: string; copyFailure: string }): Promise<void> {
  if (!text) return;
  try {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      await shellWriteText(text);
    }
    toast.success(texts.copySuccess);
  } catch {
    toast.error(texts.copyFailure);
  }
}

export function Highlighted({ text, query }: { text: string; query: string }) {
  const parts = useMemo(() => highlightParts(text, query), [text, query]);
  return (
    <>
      {parts.map((part, i) =>
        part.match ? (
          <mark key={i} className="rounded-[2px] bg-accent px-px text-accent-ink">
            {part.text}
          </mark>
        ) : (
          <Fragment key={i}>{part.text}</Fragment>
        ),
      )}
    </>
  );
}

function SourceBadge({ source }: { source: HistorySource }) {
  const { t } = useI18n();
  return (
    <Badge variant={SOURCE_VARIANT[source]} data-source={source}>
      {t.history.row.sourcesShort[source]}
    </Badge>
  );
}

function FiltersPopover({ filter, onChange }: { filter: HistoryFilter; onChange: (next: HistoryFilter) => void }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const texts = t.history.toolbar;
  const count = activeFilterCount(filter);
  const toggleSource = (source: HistorySource, on: boolean) => {
    const sources = new Set(filter.sources);
    if (on) sources.add(source);
    else sources.delete(source);
    onChange({ ...filter, sources });
  };
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button size="default" data-slot="filters-button">
          <SlidersHorizontal aria-hidden="true" />
          {texts.filtersButton}
          {count > 0 && (
            <Badge variant="terracotta" data-slot="filters-count">
              {count}
            </Badge>
          )}
          <ChevronDown aria-hidden="true" />
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" className="w-[240px]">
        <Label className="text-xs uppercase tracking-[0.06em] text-muted-foreground">{texts.sourceLabel}</Label>
        <div className="flex flex-col gap-1.5">
          {SOURCES.map((source) => (
            <label key={source} className="flex items-center gap-2 text-sm">
              <Checkbox checked={filter.sources.has(source)} onCheckedChange={(on) => toggleSource(source, on === true)} />
              {texts.sources[source]}
            </label>
          ))}
        </div>
        <PopoverSeparator />
        <Label className="text-xs uppercase tracking-[0.06em] text-muted-foreground">{texts.rangeLabel}</Label>
        <RadioGroup
          value={filter.range}
          onValueChange={(range) => onChange({ ...filter, range: range as HistoryRange })}
          className="flex flex-col gap-1.5"
        >
          {(['today', '7d', '30d', 'all'] as const).map((range) => (
            <label key={range} className="flex items-center gap-2 text-sm">
              <RadioGroupItem value={range} />
              {texts.ranges[RANGE_KEY[range]]}
            </label>
          ))}
        </RadioGroup>
        <PopoverSeparator />
        <div className="flex justify-between">
          <Button size="sm" variant="ghost" onClick={() => onChange(ALL_SOURCES_FILTER)}>
            {texts.clearAll}
          </Button>
          <Button size="sm" variant="primary" onClick={() => setOpen(false)}>
            {texts.apply}
          </Button>
        </div>
      </PopoverContent>
    </Popover>
  );
}

function HistoryRow({ item, query, now, onOpen }: { item: HistoryItem; query: string; now: Date; onOpen: () => void }) {
  const { lang } = useI18n();
  return (
    <button
      type="button"
      data-slot="history-row"
      data-id={item.id}
      onClick={onOpen}
      className="grid w-full grid-cols-[minmax(0,1fr)_auto_3.5rem_4.5rem] items-center gap-3 rounded-sm px-2 py-1.5 text-left text-sm hover:bg-muted focus-visible:bg-muted focus-visible:outline-none"
    >
      <span className="truncate">{item.finalText ? <Highlighted text={item.finalText} query={query} /> : '—'}</span>
      <span className="font-mono text-xs tabular-nums text-muted-foreground">{formatTime(item.startedAt, now, lang)}</span>
      <span className="text-right font-mono text-xs tabular-nums text-muted-foreground">{formatDuration(item.sttDuration)}</span>
      <span className="flex justify-end">
        <SourceBadge source={sourceOf(item)} />
      </span>
    </button>
  );
}

function HistoryModal({
  item,
  now,
  profileName,
  canDelete,
  onClose,
  onDelete,
}: {
  item: HistoryItem | null;
  now: Date;
  profileName: string | null;
  canDelete: boolean;
  onClose: () => void;
  onDelete: () => void;
}) {
  const { t, lang } = useI18n();
  const texts = t.history.modal;
  if (!item) return null;
  const appName = findAppByBundleId(item.targetAppBundleId)?.name ?? (item.targetAppName || texts.unknownApp);
  const words = countWords(item.finalText);
  const meta = [
    formatDateTime(item.startedAt, now, lang, texts),
    formatDuration(item.sttDuration),
    countNoun(words, texts.wordSingular, texts.wordPlural),
    ...(profileName ? [profileName] : []),
  ].join(' · ');
  const copy = () => void copyText(item.finalText, texts);
  const onKeyDown = (e: KeyboardEvent) => {
    if (!(e.ctrlKey || e.metaKey)) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      copy();
    } else if (e.key === 'Backspace' && canDelete) {
      e.preventDefault();
      onDelete();
    }
  };
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent size="lg" height="auto" onKeyDown={onKeyDown} data-slot="history-modal">
        <DialogHeader className="flex-col items-stretch gap-1">
          <div className="flex min-w-0 items-center gap-2">
            <SourceBadge source={sourceOf(item)} />
            <DialogTitle className="truncate">{appName}</DialogTitle>
          </div>
          <DialogDescription data-slot="history-meta" className="text-sm text-muted-foreground">
            {meta}
          </DialogDescription>
        </DialogHeader>
        <DialogBody>
          <button
            type="button"
            title={texts.copyToCopy}
            onClick={copy}
            data-slot="history-text"
            className="block max-h-[320px] w-full overflow-y-auto whitespace-pre-wrap break-words rounded-sm border-2 border-border bg-canvas px-3 py-2 text-left text-base leading-relaxed hover:bg-muted"
          >
            {item.finalText || '—'}
          </button>
        </DialogBody>
        <DialogFooter className="justify-between">
          <div className="flex items-center gap-3 text-xs text-muted-foreground">
            <span className="inline-flex items-center gap-1.5">
              <KbdCombo>
                {getShortcutTokens('CmdOrCtrl+Enter').map((token) => (
                  <Kbd key={token}>{token}</Kbd>
                ))}
              </KbdCombo>
              {texts.copyButton}
            </span>
            <span className="inline-flex items-center gap-1.5">
              <Kbd>Esc</Kbd>
              {texts.closeButton}
            </span>
          </div>
          <Button size="sm" variant="danger" disabled={!canDelete} onClick={onDelete}>
            <Trash2 aria-hidden="true" />
            {texts.deleteButton}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/**
 * The combination that really starts a dictation: the one the runtime bound
 * (which may be "Alt+D" after a fallback); while nothing is bound, the stored
 * one as this platform binds it (one only a native listener hears is not).
 */
export function useDictationCombo(): string {
  const trpc = useRpc();
  const shortcuts = useQuery(trpc.shortcuts.list.queryOptions());
  const bound = useSyncExternalStore(onDictationShortcutChange, getDictationShortcut, getDictationShortcut);
  const stored = shortcuts.data?.find((b) => b.action === 'dictation');
  const pressable = (combo?: string) => (combo && !needsNativeListener(combo) ? combo : undefined);
  return bound ?? pressable(stored?.currentCombo) ?? pressable(stored?.defaultCombo) ?? DEFAULT_COMBO;
}

function HistoryEmpty({ hasItems }: { hasItems: boolean }) {
  const { t } = useI18n();
  const texts = t.history.empty;
  const combo = useDictationCombo();
  if (hasItems) {
    return (
      <EmptyState data-slot="history-empty" data-kind="no-match">
        <EmptyStateTitle>{texts.noMatchTitle}</EmptyStateTitle>
        <EmptyStateDescription>{texts.noMatchDescription}</EmptyStateDescription>
      </EmptyState>
    );
  }
  return (
    <EmptyState data-slot="history-empty" data-kind="no-items">
      <EmptyStateTitle>{texts.noItemsTitle}</EmptyStateTitle>
      <EmptyStateDescription>{texts.noItemsDescription}</EmptyStateDescription>
      <EmptyStateHint>
        {texts.hintHold}
        <KbdCombo>
          {getShortcutTokens(combo).map((token, i) => (
            <Kbd key={`${i}-${token}`}>{token}</Kbd>
          ))}
        </KbdCombo>
        {platformText(texts, 'hintAnywhere', onMac())}
      </EmptyStateHint>
    </EmptyState>
  );
}

/** Re-reads the clock each minute so "today" and the groups move on past midnight. */
function useNow(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function HistoryPage() {
  const { t } = useI18n();
  const history = useDictationHistory();
  const { items: profiles } = useProfiles();
  const now = useNow();
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState<HistoryFilter>(ALL_SOURCES_FILTER);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const deletion = useDeleteConfirm<HistoryItem>(
    (item) => history.remove(item.id),
    () => setSelectedId(null),
  );
  const searchRef = useRef<HTMLInputElement>(null);
  const cancelDelete = deletion.cancel;

  const visible = useMemo(() => filterItems(history.items, filter, query, now), [history.items, filter, query, now]);
  const groups = useMemo(() => groupItems(visible, now), [visible, now]);
  const selected = history.items.find((item) => item.id === selectedId) ?? null;

  // A refetch that no longer holds the open session closes its dialog.
  useEffect(() => {
    if (selectedId !== null && history.isLoaded && !selected) {
      setSelectedId(null);
      cancelDelete();
    }
  }, [selectedId, selected, history.isLoaded, cancelDelete]);

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        searchRef.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);


  const profileName = selected?.profileId ? (profiles.find((p) => p.id === selected.profileId)?.name ?? null) : null;
  const texts = t.history;

  const list = { isLoaded: history.isLoaded, error: history.error, retry: history.refresh };
  let content;
  if (!history.isLoaded && history.error) {
    content = <ListLoadError name="history" error={history.error} texts={texts.loadError} onRetry={history.refresh} />;
  } else if (!history.isLoaded) {
    content = <ListLoading name="history" />;
  } else if (visible.length === 0) {
    content = <HistoryEmpty hasItems={history.items.length > 0} />;
  } else {
    content = (
      <div className="flex flex-col gap-3.5" data-slot="history-list">
        {groups.map((group) => (
          <Card key={group.bucket} data-slot="history-group" data-bucket={group.bucket} className="gap-1 p-2">
            <div className="flex items-center justify-between px-2 pt-1 font-mono text-[10.5px] font-bold tracking-[0.08em] text-muted-foreground">
              <span>{texts.list[BUCKET_KEY[group.bucket]]}</span>
              <span data-slot="history-group-count">{group.items.length}</span>
            </div>
            {group.items.map((item) => (
              <HistoryRow key={item.id} item={item} query={query} now={now} onOpen={() => setSelectedId(item.id)} />
            ))}
          </Card>
        ))}
      </div>
    );
  }

  return (
    <section data-page="history" className="flex h-full min-h-0 flex-col">
      <Header>
        <HeaderLeft className="flex-col items-start gap-0">
          <HeaderTitle>{texts.header.title}</HeaderTitle>
          <HeaderSubtitle>{texts.header.subtitle}</HeaderSubtitle>
        </HeaderLeft>
        <HeaderActions>
          <Button size="icon" aria-label={texts.header.refreshAria} onClick={() => void history.refresh()}>
            <RefreshCw aria-hidden="true" />
          </Button>
        </HeaderActions>
      </Header>
      <PageBody>
        <DictationBindingNote named />
        {history.pendingCount > 0 && (
          <p data-slot="history-pending" className="text-sm text-muted-foreground">
            {history.pendingCount === 1 ? texts.pendingSync.one : fill(texts.pendingSync.many, 'count', history.pendingCount)}
          </p>
        )}
        <div className="flex items-center gap-2" data-slot="history-toolbar">
          <div className="relative flex-1">
            <Search aria-hidden="true" className="pointer-events-none absolute left-2 top-1/2 size-3.5 -translate-y-1/2 text-muted-foreground" />
            <Input
              ref={searchRef}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Escape' && query !== '') {
                  e.preventDefault();
                  setQuery('');
                }
              }}
              placeholder={texts.toolbar.searchPlaceholder}
              aria-label={texts.toolbar.searchPlaceholder}
              className="pl-7 pr-14"
            />
            <Kbd className="pointer-events-none absolute right-1.5 top-1/2 -translate-y-1/2">
              {query !== '' ? texts.toolbar.escKey : getShortcutLabel('CmdOrCtrl+F')}
            </Kbd>
          </div>
          <FiltersPopover filter={filter} onChange={setFilter} />
        </div>
        <ListRefreshError name="history" list={list} texts={texts.loadError} />
        <div className={cn('min-h-0')}>{content}</div>
      </PageBody>
      <HistoryModal
        item={selected}
        now={now}
        profileName={profileName}
        canDelete={history.isLoaded && !history.isDeleting}
        onClose={() => {
          setSelectedId(null);
          deletion.cancel();
        }}
        onDelete={() => selected && deletion.ask(selected)}
      />
      <DeleteConfirmDialog
        deletion={deletion}
        errorSlot="history-delete-error"
        texts={texts.confirmDelete}
        body={() => texts.confirmDelete.body}
      />
    </section>
  );
}
