import { ArrowRight, Copy, Mic, Play, Trash2 } from 'lucide-react';
import { useMemo, useState } from 'react';
import { toast } from 'sonner';

import { describeError } from '@/app/errors';
import { useProfiles, type Profile } from '@/app/lists/profiles';
import { useSnippets } from '@/app/lists/snippets';
import { useI18n } from '@/i18n';
import {
  Badge,
  Button,
  Card,
  Checkbox,
  cn,
  Dialog,
  DialogBody,
  DialogContent,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Input,
  Label,
  MetaLabel,
  RadioGroup,
  RadioGroupItem,
  Tag,
  TagClose,
  TagLabel,
  Textarea,
} from '@/ui';
import {
  ChangedOnServerAlert,
  countSubtitle,
  DeleteConfirmDialog,
  EditorField,
  ListCard,
  ListEmpty,
  ListPage,
  NEW_ITEM,
  RowMenu,
  useDeleteConfirm,
  useItemEditor,
  useSaveFlow,
  useSessionReset,
  useSyncedForm,
} from '../list-kit';
import {
  buildPreview,
  canPreview,
  cutExpansion,
  EMPTY,
  EXPANSION_MAX,
  formFromSnippet,
  formToInput,
  localProblem,
  sameForm,
  TRIGGER_MAX,
  type Highlighted,
  type Snippet,
  type SnippetForm,
} from './snippet-form';
import { SNIPPETS_COPY } from '@/i18n/copy/snippets';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ snippets: SNIPPETS_COPY });

const EXAMPLE_TRIGGER = 'mon calendly';
const EXAMPLE_LINK = 'https://calendly.com/you/30min';

type SnippetsCopy = ReturnType<typeof useI18n>['t']['snippets'];

function ScopeBadge({ snippet, profiles, t }: { snippet: Snippet; profiles: readonly Profile[]; t: SnippetsCopy }) {
  if (snippet.scope.type === 'global') return <Badge variant="ghost">{t.scopeBadge.global}</Badge>;
  const ids = new Set(snippet.scope.profileIds);
  const names = profiles.filter((p) => ids.has(p.id)).map((p) => p.name);
  if (names.length === 0) return <Badge variant="ghost">{t.scopeBadge.noProfile}</Badge>;
  return (
    <Badge className="max-w-[180px] normal-case">
      <span className="truncate">{names.join(' · ')}</span>
    </Badge>
  );
}

function SnippetRow({
  snippet,
  profiles,
  onEdit,
  onDuplicate,
  onDelete,
}: {
  snippet: Snippet;
  profiles: readonly Profile[];
  onEdit: () => void;
  onDuplicate: () => void;
  onDelete: () => void;
}) {
  const t = useI18n().t.snippets;
  const expansion = snippet.expansion.replace(/[\r\n]+/g, ' ').trim();
  return (
    <li data-slot="snippet-row" className="flex items-center gap-3 px-3 py-2 [&+&]:border-t [&+&]:border-subtle">
      <button
        type="button"
        onClick={onEdit}
        aria-label={t.row.editPrefix + (snippet.triggerPhrase || t.row.untitled)}
        className="flex min-w-0 flex-1 items-center gap-2.5 rounded-sm px-1 py-1 text-left hover:bg-hover focus-visible:bg-hover"
      >
        <span className="inline-flex max-w-[180px] shrink-0 items-center gap-1.5 rounded-full border-2 border-border bg-canvas px-2 py-0.5 font-mono text-sm font-bold">
          <Mic className="size-3 shrink-0 text-accent" aria-hidden="true" />
          {snippet.triggerPhrase ? <span className="truncate">{snippet.triggerPhrase}</span> : <em className="font-normal">{t.row.noTrigger}</em>}
        </span>
        <ArrowRight className="size-3.5 shrink-0 text-muted-foreground" aria-hidden="true" />
        <span className="min-w-0 flex-1 truncate text-base text-secondary-foreground">
          {expansion || <em className="text-muted-foreground">{t.row.emptyExpansion}</em>}
        </span>
      </button>
      <ScopeBadge snippet={snippet} profiles={profiles} t={t} />
      <RowMenu
        label={t.row.moreActions}
        items={[
          { label: t.row.duplicate, icon: <Copy aria-hidden="true" />, onSelect: onDuplicate },
          { label: t.row.delete, icon: <Trash2 aria-hidden="true" />, onSelect: onDelete, destructive: true },
        ]}
      />
    </li>
  );
}

function Marked({ part }: { part: Highlighted }) {
  return (
    <>
      {part.before}
      {part.mark && <mark className="rounded-xs bg-accent px-0.5 text-accent-ink">{part.mark}</mark>}
      {part.after}
    </>
  );
}

export interface SnippetEditorProps {
  editingId: string | null;
  /** A copy just made, shown before the refetched list holds it. */
  seed?: Snippet;
  snippets: readonly Snippet[];
  profiles: readonly Profile[];
  profilesKnown: boolean;
  onClose: () => void;
}

function SnippetEditor({ editingId, seed, snippets, profiles, profilesKnown, onClose }: SnippetEditorProps) {
  const { t: all } = useI18n();
  const t = all.snippets.editor;
  const { save, findByTrigger } = useSnippets();
  const cached = editingId ? snippets.find((s) => s.id === editingId) : undefined;
  const record = cached ?? (seed && seed.id === editingId ? seed : undefined);
  // Anything but a new snippet saves under its id, even before its record arrives: never a second copy.
  const isExisting = editingId !== null && editingId !== NEW_ITEM;
  const { form, setForm, changedOnServer, acceptIncoming } = useSyncedForm<Snippet, SnippetForm>({
    sessionKey: editingId,
    record,
    toForm: formFromSnippet,
    empty: EMPTY,
    same: sameForm,
  });
  const [previewOn, setPreviewOn] = useState(false);
  const flow = useSaveFlow(editingId);
  const { busy, error } = flow;
  useSessionReset(editingId, () => setPreviewOn(false));

  const knownIds = useMemo(() => (profilesKnown ? new Set(profiles.map((p) => p.id)) : null), [profiles, profilesKnown]);
  const staleIds = form.scope.type === 'profiles' && knownIds ? form.scope.profileIds.filter((id) => !knownIds.has(id)) : [];
  const previewAllowed = canPreview(form);
  const preview = previewOn && previewAllowed ? buildPreview(form, { prefix: t.preview.samplePrefix, suffix: t.preview.sampleSuffix, fallback: t.preview.sampleFallback }) : null;
  const open = editingId !== null;

  const messages: Record<NonNullable<ReturnType<typeof localProblem>>, string> = {
    triggerTooShort: t.validation.triggerTooShort,
    triggerTooLong: t.validation.triggerTooLong,
    triggerEdges: t.validation.triggerEdges,
    expansionRequired: t.validation.expansionRequired,
    profilesRequired: t.validation.profilesRequired,
    staleProfiles: t.validation.staleProfiles,
  };

  const onSave = () =>
    flow.run({
      validate: () => {
        const problem = localProblem(form, knownIds);
        return problem && messages[problem];
      },
      findClash: async () => {
        const clash = await findByTrigger(form.triggerPhrase.trim());
        if (!clash || clash.id === (isExisting ? editingId : undefined)) return null;
        return t.validation.conflictPrefix + clash.triggerPhrase + t.validation.conflictSuffix;
      },
      checkFailedPrefix: t.validation.checkFailedPrefix,
      save: () => save(formToInput(form, isExisting ? editingId : undefined)),
      saveFailed: { toast: (e) => t.saveFailedPrefix + (e instanceof Error ? e.message : t.saveFailedFallback) },
      saved: isExisting ? t.successUpdated : t.successCreated,
      close: onClose,
    });

  const setScopeType = (type: string) =>
    setForm((f) => ({ ...f, scope: type === 'profiles' ? { type: 'profiles', profileIds: [] } : { type: 'global' } }));
  const toggleProfile = (id: string) =>
    setForm((f) => {
      if (f.scope.type !== 'profiles') return f;
      const ids = f.scope.profileIds.includes(id) ? f.scope.profileIds.filter((x) => x !== id) : [...f.scope.profileIds, id];
      return { ...f, scope: { type: 'profiles', profileIds: ids } };
    });

  return (
    <Dialog open={open} onOpenChange={(next) => !next && !busy && onClose()}>
      <DialogContent size="lg" height="auto" onCloseAutoFocus={(e) => e.preventDefault()}>
        <DialogHeader>
          <DialogTitle>{isExisting ? t.editTitle : t.newTitle}</DialogTitle>
        </DialogHeader>
        <DialogBody className="gap-4">
          {changedOnServer && <ChangedOnServerAlert text={t.validation.changedOnServer} reload={t.validation.reload} onReload={acceptIncoming} />}
          <EditorField htmlFor="snippet-trigger" label={t.trigger.label} hint={t.trigger.hint} error={error} errorId="snippet-error">
            <div className="relative">
              <Mic className="pointer-events-none absolute left-2 top-1/2 size-3.5 -translate-y-1/2 text-muted-foreground" aria-hidden="true" />
              <Input
                id="snippet-trigger"
                size="lg"
                className="pl-7 font-mono"
                maxLength={TRIGGER_MAX}
                placeholder={t.trigger.placeholder}
                value={form.triggerPhrase}
                aria-invalid={error ? true : undefined}
                aria-describedby={error ? 'snippet-error' : undefined}
                onChange={(e) => setForm((f) => ({ ...f, triggerPhrase: e.target.value }))}
              />
            </div>
          </EditorField>
          <EditorField htmlFor="snippet-expansion" label={t.expansion.label} hint={t.expansion.hint}>
            <Textarea
              id="snippet-expansion"
              rows={5}
              placeholder={t.expansion.placeholder}
              value={form.expansion}
              onChange={(e) => setForm((f) => ({ ...f, expansion: cutExpansion(e.target.value) }))}
            />
            <span className="self-end font-mono text-xs text-muted-foreground" data-slot="expansion-counter">
              {form.expansion.length} / {EXPANSION_MAX}
            </span>
          </EditorField>
          {preview && (
            <Card variant="inset" data-slot="snippet-preview" className="gap-1.5">
              <MetaLabel>{t.preview.label}</MetaLabel>
              <p className="text-base">
                <MetaLabel className="mr-2">{t.preview.spoken}</MetaLabel>
                <span data-slot="preview-spoken">
                  <Marked part={preview.spoken} />
                </span>
              </p>
              <p className="whitespace-pre-wrap break-words text-base">
                <MetaLabel className="mr-2">{t.preview.inserted}</MetaLabel>
                <span data-slot="preview-inserted">
                  <Marked part={preview.inserted} />
                </span>
              </p>
              {!preview.matched && <p className="text-sm font-bold text-danger">{t.preview.notMatched}</p>}
            </Card>
          )}
          <div className="flex flex-col gap-2">
            <Label>{t.scope.label}</Label>
            <RadioGroup value={form.scope.type} onValueChange={setScopeType} className="grid-cols-2">
              <label className="flex cursor-pointer items-start gap-2 rounded-sm border-2 border-subtle p-2 has-[[data-state=checked]]:border-accent">
                <RadioGroupItem value="global" aria-label={t.scope.globalTitle} className="mt-0.5" />
                <span className="flex flex-col">
                  <span className="text-base font-bold">{t.scope.globalTitle}</span>
                  <span className="text-sm text-muted-foreground">{t.scope.globalHint}</span>
                </span>
              </label>
              <label
                className={cn(
                  'flex cursor-pointer items-start gap-2 rounded-sm border-2 border-subtle p-2 has-[[data-state=checked]]:border-accent',
                  profiles.length === 0 && 'cursor-default opacity-60',
                )}
              >
                <RadioGroupItem value="profiles" aria-label={t.scope.profilesTitle} disabled={profiles.length === 0} className="mt-0.5" />
                <span className="flex flex-col">
                  <span className="text-base font-bold">{t.scope.profilesTitle}</span>
                  <span className="text-sm text-muted-foreground">
                    {profiles.length === 0 ? t.scope.profilesEmptyHint : t.scope.profilesHint}
                  </span>
                </span>
              </label>
            </RadioGroup>
            {form.scope.type === 'profiles' && (
              <div className="flex flex-wrap gap-1.5" data-slot="scope-profiles">
                {profiles.map((p) => {
                  const selected = form.scope.type === 'profiles' && form.scope.profileIds.includes(p.id);
                  return (
                    <button
                      key={p.id}
                      type="button"
                      aria-pressed={selected}
                      onClick={() => toggleProfile(p.id)}
                      className={cn(
                        'inline-flex h-[26px] items-center rounded-sm border-2 px-2 text-base font-semibold kit-motion',
                        selected ? 'border-border bg-accent text-accent-ink' : 'border-subtle bg-card text-foreground',
                      )}
                    >
                      {p.name}
                    </button>
                  );
                })}
                {staleIds.map((id) => (
                  <Tag key={id} size="sm" data-slot="stale-profile" className="border-crimson text-danger">
                    <TagLabel>{t.validation.deletedProfile}</TagLabel>
                    <TagClose aria-label={t.validation.removeProfile + ' ' + t.validation.deletedProfile} onClick={() => toggleProfile(id)} />
                  </Tag>
                ))}
              </div>
            )}
          </div>
        </DialogBody>
        <DialogFooter>
          <label className="flex items-center gap-2 text-base font-semibold">
            <Checkbox checked={form.caseSensitive} onCheckedChange={(v) => setForm((f) => ({ ...f, caseSensitive: v === true }))} />
            {t.caseSensitive}
          </label>
          <div className="flex items-center gap-2">
            <Button variant="ghost" disabled={!previewAllowed} onClick={() => setPreviewOn((v) => !v)}>
              <Play aria-hidden="true" />
              {previewOn && previewAllowed ? t.hidePreview : t.tryIt}
            </Button>
            <Button variant="ghost" disabled={busy} onClick={onClose}>
              {t.cancel}
            </Button>
            <Button variant="primary" disabled={busy} onClick={() => void onSave()}>
              {busy ? t.saving : t.save}
            </Button>
          </div>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function SnippetsPage() {
  const { t: all } = useI18n();
  const t = all.snippets;
  const snippets = useSnippets();
  const { items: profiles, isLoaded: profilesLoaded, error: profilesError } = useProfiles();
  const editor = useItemEditor();
  const [seed, setSeed] = useState<Snippet | undefined>(undefined);
  const open = (id: string, copy?: Snippet) => {
    setSeed(copy);
    editor.open(id);
  };
  const openNew = () => open(NEW_ITEM);
  const deletion = useDeleteConfirm<Snippet>(
    (s) => snippets.remove(s.id),
    () => toast.success(t.editor.deleted),
  );

  const onDuplicate = (id: string) =>
    snippets.duplicate(id).then(
      (copy) => open(copy.id, copy.triggerPhrase !== undefined ? copy : undefined),
      (e) => toast.error(t.editor.duplicateFailedPrefix + describeError(e)),
    );

  return (
    <ListPage
      name="snippets"
      title={t.header.title}
      subtitle={countSubtitle(snippets.items.length, t.header)}
      newItem={{ label: t.header.newSnippet, onNew: openNew, enabled: !editor.isOpen && deletion.target === null }}
      list={snippets}
      loadError={t.loadError}
      empty={
        <ListEmpty
          name="snippets"
          title={t.empty.title}
          description={
            <>
              {t.empty.descriptionPrefix}
              <strong className="font-mono text-foreground">&quot;{EXAMPLE_TRIGGER}&quot;</strong>
              {t.empty.descriptionSuffix}
            </>
          }
          hint={
            <>
              <Mic className="size-3.5 text-accent" aria-hidden="true" />
              <span className="font-mono font-bold">{EXAMPLE_TRIGGER}</span>
              <span aria-hidden="true">→</span>
              <span className="font-mono text-muted-foreground">{EXAMPLE_LINK}</span>
            </>
          }
          action={t.empty.action}
          onAction={openNew}
        />
      }
      aside={
        <>
          <SnippetEditor
            editingId={editor.editingId}
            seed={seed}
            snippets={snippets.items}
            profiles={profiles}
            profilesKnown={profilesLoaded && !profilesError}
            onClose={editor.close}
          />
          <DeleteConfirmDialog
            deletion={deletion}
            errorSlot="snippet-delete-error"
            texts={{ ...t.confirmDelete, failed: t.editor.deleteFailedPrefix }}
            body={(s) => (
              <>
                {t.confirmDelete.descriptionPrefix}
                <strong className="font-mono">{s.triggerPhrase || t.row.noTrigger}</strong>
                {t.confirmDelete.descriptionSuffix}
              </>
            )}
          />
        </>
      }
    >
      {(items) => (
        <ListCard>
          {items.map((s) => (
            <SnippetRow
              key={s.id}
              snippet={s}
              profiles={profiles}
              onEdit={() => open(s.id)}
              onDuplicate={() => void onDuplicate(s.id)}
              onDelete={() => deletion.ask(s)}
            />
          ))}
        </ListCard>
      )}
    </ListPage>
  );
}
