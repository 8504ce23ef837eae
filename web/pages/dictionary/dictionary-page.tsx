import { Mic, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';

import { useDictionary } from '@/app/lists/dictionary';
import { useI18n } from '@/i18n';
import { Button, Card, Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle, Input } from '@/ui';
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
  const { items: entries, save, current } = useDictionary();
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
  const flow = useSaveFlow(editingId);
  const { busy: working, error } = flow;
  useSessionReset(editingId, () => setPending(''));

  // The duplicate check needs the server's list as it is now: asked for as
  // the editor opens, so that the save rarely waits for it.
  const opening = useRef<Promise<DictionaryEntry[]> | null>(null);
  const currentRef = useRef(current);
  currentRef.current = current;
  useEffect(() => {
    opening.current = editingId === null ? null : currentRef.current();
    opening.current?.catch(() => {});
  }, [editingId]);

  const onSave = () => {
    // Text typed in the variants box and not yet turned into a tag still counts.
    const typed = { ...form, variants: flushVariant(form.variants, pending) };
    if (typed.variants.length !== form.variants.length) setForm(typed);
    setPending('');
    return flow.run({
      validate: () => {
        const problem = termProblem(typed);
        return problem && t.validation[problem];
      },
      findClash: async () => {
        // A failed first try is tried once more.
        const list = await (opening.current ?? current()).catch(() => current());
        const clash = findConflict(list, typed.term, isExisting ? editingId : undefined);
        return clash && t.validation.conflictPrefix + clash.term + t.validation.conflictSuffix;
      },
      checkFailedPrefix: t.validation.checkFailedPrefix,
      save: () => save(formToInput(typed, isExisting ? editingId : undefined)),
      saveFailed: { toast: (e) => t.saveFailedPrefix + (e instanceof Error ? e.message : t.saveFailedFallback) },
      saved: isExisting ? t.successUpdated : t.successCreated,
      close: onClose,
    });
  };

  return (
    <Dialog open={editingId !== null} onOpenChange={(next) => !next && !working && onClose()}>
      <DialogContent size="lg" height="auto" onCloseAutoFocus={(e) => e.preventDefault()}>
        <DialogHeader>
          <DialogTitle>{isExisting ? t.editTitle : t.newTitle}</DialogTitle>
        </DialogHeader>
        <DialogBody className="gap-4">
          {changedOnServer && <ChangedOnServerAlert text={t.validation.changedOnServer} reload={t.validation.reload} onReload={acceptIncoming} />}
          <EditorField htmlFor="dictionary-term" label={t.term.label} hint={t.term.hint} description={t.term.description} error={error}>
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
          </EditorField>
          <EditorField htmlFor="dictionary-variants" label={t.variants.label} hint={t.variants.hint} description={t.variants.description}>
            <VariantsInput
              id="dictionary-variants"
              variants={form.variants}
              onChange={(variants) => setForm((f) => ({ ...f, variants }))}
              text={pending}
              onTextChange={setPending}
            />
          </EditorField>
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
  const dictionary = useDictionary();
  const editor = useItemEditor();
  const deletion = useDeleteConfirm<DictionaryEntry>(
    (entry) => dictionary.remove(entry.id),
    (entry) => {
      toast.success(all.toasts.dictionary.deleted);
      // Deleted from its own editor: the editor goes with it.
      if (editor.editingId === entry.id) editor.close();
    },
  );
  const c = t.editor.confirmDelete;

  return (
    <ListPage
      name="dictionary"
      title={t.header.title}
      subtitle={countSubtitle(dictionary.items.length, t.header)}
      newItem={{ label: t.header.newTerm, onNew: editor.openNew, enabled: !editor.isOpen && deletion.target === null }}
      list={dictionary}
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
      aside={
        <>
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
      }
    >
      {(items) => (
        <ListCard>
          {items.map((e) => (
            <DictionaryRow key={e.id} entry={e} onEdit={() => editor.open(e.id)} onDelete={() => deletion.ask(e)} />
          ))}
        </ListCard>
      )}
    </ListPage>
  );
}
