import { CircleAlert, RefreshCw, Mic, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';

import { describeError } from '@/app/errors';
import { useI18n } from '@/i18n';
import {
  Alert,
  AlertDescription,
  AlertIcon,
  Button,
  Card,
  Dialog,
  DialogBody,
  DialogContent,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Header,
  HeaderActions,
  HeaderLeft,
  HeaderSubtitle,
  HeaderTitle,
  Input,
  Label,
  MetaLabel,
  PageBody,
} from '@/ui';
import { DeleteConfirmDialog, ListCard, ListContent, ListEmpty, NEW_ITEM, RowMenu, useDeleteConfirm, useItemEditor } from '../list-kit';
import { useCmdKey } from '../shortcuts/use-cmd-key';
import { NewItemButton } from '../snippets/new-item-button';
import { useSyncedForm } from '../snippets/use-synced-form';
import {
  EMPTY,
  findConflict,
  flushVariant,
  formFromEntry,
  formToInput,
  sameForm,
  TERM_MAX,
  termProblem,
  type DictionaryEntry,
  type DictionaryForm,
} from './dictionary-form';
import { useDictionary } from './use-dictionary';
import { VariantsInput } from './variants-input';
import { DICTIONARY_COPY } from '@/i18n/copy/dictionary';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ dictionary: DICTIONARY_COPY });


function DictionaryRow({ entry, onEdit, onDelete }: { entry: DictionaryEntry; onEdit: () => void; onDelete: () => void }) {
  const t = useI18n().t.dictionary.row;
  return (
    <li data-slot="dictionary-row" className="flex items-center gap-2 px-3 py-2 [&+&]:border-t [&+&]:border-subtle">
      <button
        type="button"
        onClick={onEdit}
        aria-label={t.editPrefix + (entry.term || t.untitled)}
        className="flex min-w-0 flex-1 items-center gap-3 rounded-sm px-1 py-1 text-left hover:bg-hover focus-visible:bg-hover"
      >
        <span className="w-[200px] shrink-0 truncate text-md font-bold">{entry.term || <em className="font-normal">{t.untitled}</em>}</span>
        <span className="flex min-w-0 flex-1 flex-wrap items-center gap-1">
          {entry.variants.length === 0 ? (
            <em className="text-muted-foreground">—</em>
          ) : (
            entry.variants.map((v, i) => (
              <span key={`${i}-${v}`} className="rounded-xs border-2 border-subtle bg-canvas px-1.5 font-mono text-sm text-secondary-foreground">
                {v}
              </span>
            ))
          )}
        </span>
      </button>
      <RowMenu label={t.moreActions} items={[{ label: t.delete, icon: <Trash2 aria-hidden="true" />, onSelect: onDelete, destructive: true }]} />
    </li>
  );
}

interface DictionaryEditorProps {
  editingId: string | null;
  onClose: () => void;
  onDelete: (entry: DictionaryEntry) => void;
}

function DictionaryEditor({ editingId, onClose, onDelete }: DictionaryEditorProps) {
  const t = useI18n().t.dictionary.editor;
  const { entries, save, isSaving, isListCurrent, fetchCurrent } = useDictionary();
  const record = editingId && editingId !== NEW_ITEM ? entries.find((e) => e.id === editingId) : undefined;
  const isExisting = editingId !== null && editingId !== NEW_ITEM;
  const { form, setForm, changedOnServer, acceptIncoming } = useSyncedForm<DictionaryEntry, DictionaryForm>({
    sessionKey: editingId,
    record,
    toForm: formFromEntry,
    empty: EMPTY,
    same: sameForm,
  });
  const [pending, setPending] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [lastSession, setLastSession] = useState<string | null>(editingId);
  if (lastSession !== editingId) {
    setLastSession(editingId);
    setError(null);
    setPending('');
  }

  // The duplicate check needs the server's list as it is now, not a stale or failed cache.
  const fresh = useRef<Promise<DictionaryEntry[]> | null>(null);
  const fetchRef = useRef({ isListCurrent, fetchCurrent });
  fetchRef.current = { isListCurrent, fetchCurrent };
  useEffect(() => {
    fresh.current = null;
    if (editingId === null || fetchRef.current.isListCurrent()) return;
    const p = fetchRef.current.fetchCurrent();
    p.catch(() => {});
    fresh.current = p;
  }, [editingId]);

  const serverList = async (): Promise<DictionaryEntry[]> => {
    if (fresh.current) {
      try {
        return await fresh.current;
      } catch {
        // Tried once more below.
      }
    } else if (isListCurrent()) {
      return entries;
    }
    return fetchCurrent();
  };

  const onSave = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      // Text typed in the variants box and not yet turned into a tag still counts.
      const current = { ...form, variants: flushVariant(form.variants, pending) };
      if (current.variants.length !== form.variants.length) setForm(current);
      setPending('');
      const problem = termProblem(current);
      if (problem) {
        setError(t.validation[problem]);
        return;
      }
      let list: DictionaryEntry[];
      try {
        list = await serverList();
      } catch (e) {
        setError(t.validation.checkFailedPrefix + describeError(e));
        return;
      }
      const clash = findConflict(list, current.term, isExisting ? editingId : undefined);
      if (clash) {
        setError(t.validation.conflictPrefix + clash.term + t.validation.conflictSuffix);
        return;
      }
      setError(null);
      try {
        await save(formToInput(current, isExisting ? editingId : undefined));
      } catch (e) {
        toast.error(t.saveFailedPrefix + (e instanceof Error ? e.message : t.saveFailedFallback));
        return;
      }
      toast.success(isExisting ? t.successUpdated : t.successCreated);
      onClose();
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const working = busy || isSaving;
  return (
    <Dialog open={editingId !== null} onOpenChange={(next) => !next && !working && onClose()}>
      <DialogContent size="lg" height="auto" onCloseAutoFocus={(e) => e.preventDefault()}>
        <DialogHeader>
          <DialogTitle>{isExisting ? t.editTitle : t.newTitle}</DialogTitle>
        </DialogHeader>
        <DialogBody className="gap-4">
          {changedOnServer && (
            <Alert variant="info">
              <AlertIcon>
                <RefreshCw aria-hidden="true" />
              </AlertIcon>
              <AlertDescription className="flex items-center justify-between gap-2">
                <span>{t.validation.changedOnServer}</span>
                <Button size="sm" onClick={acceptIncoming}>
                  {t.validation.reload}
                </Button>
              </AlertDescription>
            </Alert>
          )}
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="dictionary-term">
              {t.term.label} <MetaLabel className="ml-1 normal-case">{t.term.hint}</MetaLabel>
            </Label>
            <Input
              id="dictionary-term"
              size="lg"
              autoFocus
              maxLength={TERM_MAX}
              placeholder={t.term.placeholder}
              value={form.term}
              aria-invalid={error ? true : undefined}
              onChange={(e) => setForm((f) => ({ ...f, term: e.target.value }))}
            />
            <p className="text-sm text-muted-foreground">{t.term.description}</p>
            {error && (
              <Alert variant="err" className="py-1.5">
                <AlertIcon>
                  <CircleAlert aria-hidden="true" />
                </AlertIcon>
                <AlertDescription className="font-bold">{error}</AlertDescription>
              </Alert>
            )}
          </div>
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="dictionary-variants">
              {t.variants.label} <MetaLabel className="ml-1 normal-case">{t.variants.hint}</MetaLabel>
            </Label>
            <VariantsInput
              id="dictionary-variants"
              variants={form.variants}
              onChange={(variants) => setForm((f) => ({ ...f, variants }))}
              text={pending}
              onTextChange={setPending}
            />
            <p className="text-sm text-muted-foreground">{t.variants.description}</p>
          </div>
          <Card variant="inset" className="flex-row items-center justify-between gap-3">
            <div className="flex flex-col">
              <span className="text-base font-bold">{t.test.title}</span>
              <span className="text-sm text-muted-foreground">{t.test.hint}</span>
            </div>
            <Button onClick={() => toast.message(t.test.comingSoon)}>
              <Mic aria-hidden="true" />
              {t.test.button}
            </Button>
          </Card>
        </DialogBody>
        <DialogFooter>
          <div>
            {isExisting && record && (
              <Button variant="ghost" className="text-danger" disabled={working} onClick={() => onDelete(record)}>
                <Trash2 aria-hidden="true" />
                {t.delete}
              </Button>
            )}
          </div>
          <div className="flex items-center gap-2">
            <Button variant="ghost" disabled={working} onClick={onClose}>
              {t.cancel}
            </Button>
            <Button variant="primary" disabled={working} onClick={() => void onSave()}>
              {working ? t.saving : t.save}
            </Button>
          </div>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function DictionaryPage() {
  const { t: all } = useI18n();
  const t = all.dictionary;
  const { entries, isLoaded, listError, retry, remove } = useDictionary();
  const editor = useItemEditor();
  const deletion = useDeleteConfirm<DictionaryEntry>(
    (entry) => remove(entry.id),
    // Deleted from its own editor: the editor goes with it.
    (entry) => editor.editingId === entry.id && editor.close(),
  );
  useCmdKey('n', editor.openNew, !editor.isOpen && deletion.target === null);

  const count = entries.length;
  const subtitle = count === 0 ? t.header.subtitleEmpty : `${count} ${count === 1 ? t.header.subtitleSingular : t.header.subtitlePlural}`;
  const c = t.editor.confirmDelete;

  return (
    <>
      <Header>
        <HeaderLeft className="flex-col items-start gap-0.5">
          <HeaderTitle>{t.header.title}</HeaderTitle>
          <HeaderSubtitle>{subtitle}</HeaderSubtitle>
        </HeaderLeft>
        <HeaderActions>
          <NewItemButton label={t.header.newTerm} onClick={editor.openNew} />
        </HeaderActions>
      </Header>
      <PageBody>
        <ListContent
          name="dictionary"
          list={{ items: entries, isLoaded, error: listError, retry }}
          loadError={t.loadError}
          empty={
            <ListEmpty
              name="dictionary"
              title={t.empty.title}
              description={t.empty.description}
              hint={
                <>
                  <em>&quot;sorry vel&quot;</em>
                  <span aria-hidden="true">→</span>
                  <strong>Sorvel</strong>
                </>
              }
              action={t.empty.action}
              onAction={editor.openNew}
            />
          }
        >
          {(items) => (
            <ListCard>
              {items.map((e) => (
                <DictionaryRow key={e.id} entry={e} onEdit={() => editor.open(e.id)} onDelete={() => deletion.ask(e)} />
              ))}
            </ListCard>
          )}
        </ListContent>
      </PageBody>
      <DictionaryEditor editingId={editor.editingId} onClose={editor.close} onDelete={deletion.ask} />
      <DeleteConfirmDialog
        deletion={deletion}
        errorSlot="dictionary-delete-error"
        texts={{ ...c, failed: all.toasts.dictionary.deleteFailed }}
        body={(entry) => (
          <>
            {c.descriptionPrefix}
            <strong>{entry.term}</strong>
            {c.descriptionSuffix}
          </>
        )}
      />
    </>
  );
}
