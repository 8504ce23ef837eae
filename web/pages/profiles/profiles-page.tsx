// The profiles: the default one and the custom ones matched by application
// or address, each with its instruction, polishing and languages. The editor
// replaces the list; destructive actions ask first.
import { Link } from '@tanstack/react-router';
import { Check, Copy, MoreHorizontal, Plus, Search, Trash2 } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { toast } from 'sonner';

import { usePreferences } from '@/app/preferences';
import { describeError } from '@/app/errors';
import { DeleteConfirmDialog, ListEmpty, ListPage, NEW_ITEM, useDeleteConfirm, useSaveFlow, type DeleteConfirm } from '../list-kit';
import { canMatchOn, CATEGORIES, findAppById, type AppCatalogEntry, type AppCategory } from '@/dictation/app-catalog';
import { CLEANUP_MODEL_IDS, DEFAULT_CLEANUP_MODEL } from '@/dictation/text-refinement';
import { fill, SONIOX_LANGUAGES } from '@/i18n';
import { useI18n } from '@/i18n/i18n';
import { platform } from '@/shell/os';
import {
  Alert,
  AlertDescription,
  Badge,
  Button,
  Card,
  ConfirmDialog,
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
  FieldRow,
  FieldRowControl,
  FieldRowHint,
  FieldRowLabel,
  FieldRowTitle,
  Header,
  HeaderActions,
  HeaderBack,
  HeaderLeft,
  HeaderSubtitle,
  HeaderTitle,
  Input,
  MetaLabel,
  PageBody,
  SectionBlock,
  SectionBlockBody,
  SectionBlockHead,
  SectionBlockTitle,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Switch,
  Tag,
  TagClose,
  TagIcon,
  TagLabel,
  Textarea,
} from '@/ui';
import { cn } from '@/ui/cn';
import { useApiKeys } from '@/pages/keys/use-api-keys';
import { LanguageMultiSelect } from '@/pages/settings-kit/language-multi-select';
import { brandMarkPath } from './brand-marks';
import {
  addPattern,
  canSubmit,
  emptyForm,
  filterApps,
  formToInput,
  hashIndex,
  initialOf,
  languagesBadge,
  matcherSummary,
  MAX_PATTERN_LENGTH,
  modelLabelKey,
  parsePriority,
  PRIORITY_MAX,
  PRIORITY_MIN,
  profileToForm,
  TILE_COLORS,
  TILE_FILL,
  toggleApp,
  type ProfileForm,
} from './profile-model';
import { ProfileGoneError, profileToInput, useProfiles, useProfileTemplates, type Profile } from '@/app/lists/profiles';
import { PROFILES_COPY } from '@/i18n/copy/profiles';
import { LANGUAGES_COPY } from '@/i18n/copy/languages';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ profiles: PROFILES_COPY, languages: LANGUAGES_COPY });


const TILE_SIZE = { sm: 'size-6 text-[11px]', md: 'size-8 text-sm', lg: 'size-9 text-base' } as const;

export function ProfileIcon({ name, isDefault = false, size = 'md' }: { name: string; isDefault?: boolean; size?: keyof typeof TILE_SIZE }) {
  const color = TILE_COLORS[hashIndex(name)];
  return (
    <span
      aria-hidden="true"
      data-slot="profile-icon"
      data-color={isDefault ? 'default' : color}
      className={cn(
        'inline-flex shrink-0 items-center justify-center rounded-sm border-2 border-border font-extrabold',
        isDefault ? 'bg-[var(--bg-elevated)] text-foreground' : 'text-white',
        TILE_SIZE[size],
      )}
      style={isDefault ? undefined : { backgroundColor: TILE_FILL[color] }}
    >
      {initialOf(name)}
    </span>
  );
}

const LOGO_SIZE = { sm: 'size-6 text-[11px]', md: 'size-8 text-sm', lg: 'size-10 text-base' } as const;

export function AppLogo({ app, size = 'md' }: { app: AppCatalogEntry; size?: keyof typeof LOGO_SIZE }) {
  const mark = brandMarkPath(app.iconSlug);
  return (
    <span
      role="img"
      aria-label={app.name}
      className={cn('inline-flex shrink-0 items-center justify-center rounded-sm border-2 border-border font-bold text-white', LOGO_SIZE[size])}
      style={{ backgroundColor: app.brandColor }}
    >
      {mark ? (
        <svg viewBox="0 0 24 24" aria-hidden="true" className="size-[60%] fill-white">
          <path d={mark} />
        </svg>
      ) : (
        initialOf(app.name)
      )}
    </span>
  );
}

function ProfileCard({
  profile,
  onEdit,
  onToggle,
  onDuplicate,
  onDelete,
}: {
  profile: Profile;
  onEdit: () => void;
  onToggle: (on: boolean) => Promise<void>;
  onDuplicate: () => void;
  onDelete: () => void;
}) {
  const { t } = useI18n();
  const texts = t.profiles.card;
  // The stored value, except while a change of it is on its way.
  const [pendingValue, setPendingValue] = useState<boolean | null>(null);
  const summary = profile.isDefault ? texts.fallbackHint : matcherSummary(profile.matcher, t.profiles.matcherSummary) || texts.noMatcherHint;
  return (
    <Card interactive data-slot="profile-card" data-id={profile.id} className="grid grid-cols-[minmax(0,1fr)_auto_5.5rem_auto] items-center gap-3 p-2.5">
      <button type="button" onClick={onEdit} aria-label={texts.editPrefix + profile.name} className="flex min-w-0 items-center gap-3 text-left">
        <ProfileIcon name={profile.name} isDefault={profile.isDefault} />
        <span className="flex min-w-0 flex-col">
          <span className="truncate font-bold">{profile.name}</span>
          <span className="truncate text-sm text-muted-foreground" data-slot="profile-summary">
            {summary}
          </span>
        </span>
      </button>
      <Switch
        aria-label={texts.toggleCleanup}
        checked={pendingValue ?? profile.cleanupEnabled}
        disabled={pendingValue !== null}
        onCheckedChange={(on) => {
          setPendingValue(on);
          void onToggle(on).finally(() => setPendingValue(null));
        }}
      />
      <Badge variant="ghost" className="justify-self-center">
        {languagesBadge(profile.languages, texts.autoLanguage)}
      </Badge>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button size="icon-sm" variant="ghost" aria-label={texts.moreActions}>
            <MoreHorizontal aria-hidden="true" />
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent>
          {!profile.isDefault && (
            <DropdownMenuItem onSelect={onDuplicate}>
              <Copy aria-hidden="true" />
              {texts.duplicate}
            </DropdownMenuItem>
          )}
          {profile.isDefault ? (
            <DropdownMenuItem disabled>{texts.defaultCantBeDeleted}</DropdownMenuItem>
          ) : (
            <DropdownMenuItem variant="destructive" onSelect={onDelete}>
              <Trash2 aria-hidden="true" />
              {texts.delete}
            </DropdownMenuItem>
          )}
        </DropdownMenuContent>
      </DropdownMenu>
    </Card>
  );
}

function AppPicker({
  open,
  onOpenChange,
  form,
  setForm,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  form: ProfileForm;
  setForm: (change: (form: ProfileForm) => ProfileForm) => void;
}) {
  const { t, lang } = useI18n();
  const texts = t.profiles.editor.appPicker;
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState<AppCategory | 'all'>('all');
  const [adding, setAdding] = useState(false);
  const [pattern, setPattern] = useState('');
  const apps = useMemo(() => filterApps(category, query, lang === 'fr' ? 'fr-FR' : 'en-US'), [category, query, lang]);
  const added = form.appIds.filter((id) => findAppById(id)).length;
  // Linux knows applications by window class; rows without one never match here.
  const onLinux = platform() === 'linux';

  const submitPattern = () => {
    setForm((f) => ({ ...f, customPatterns: [...addPattern(f.customPatterns, pattern)] }));
    setPattern('');
    setAdding(false);
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        size="xl"
        height="tall"
        data-slot="app-picker"
        onEscapeKeyDown={(e) => {
          // Escape in the pattern field closes the field, not the picker.
          if (!adding) return;
          e.preventDefault();
          setPattern('');
          setAdding(false);
        }}
      >
        <DialogHeader className="flex-col items-stretch gap-1">
          <DialogTitle>{texts.title}</DialogTitle>
          <DialogDescription className="text-sm text-muted-foreground">{texts.description}</DialogDescription>
        </DialogHeader>
        <div className="flex flex-col gap-2 border-b-2 border-border px-4 py-3">
          <div className="relative">
            <Search aria-hidden="true" className="pointer-events-none absolute left-2 top-1/2 size-3.5 -translate-y-1/2 text-muted-foreground" />
            <Input value={query} onChange={(e) => setQuery(e.target.value)} placeholder={texts.searchPlaceholder} aria-label={texts.searchPlaceholder} className="pl-7" />
          </div>
          <div className="flex flex-wrap gap-1" role="group">
            {(['all', ...CATEGORIES] as const).map((c) => (
              <Button key={c} size="xs" variant={category === c ? 'primary' : 'ghost'} aria-pressed={category === c} onClick={() => setCategory(c)}>
                {c === 'all' ? texts.all : texts.categories[c]}
              </Button>
            ))}
          </div>
        </div>
        <DialogBody className="overflow-y-auto">
          {apps.length === 0 ? (
            <p className="py-6 text-center text-sm text-muted-foreground">{texts.noApps}</p>
          ) : (
            <div className="grid grid-cols-2 gap-2">
              {apps.map((app) => {
                const on = form.appIds.includes(app.id);
                const unmatched = onLinux && !canMatchOn(app, 'linux');
                return (
                  <div
                    key={app.id}
                    data-slot="app-picker-card"
                    data-unmatched={unmatched || undefined}
                    className={cn('flex items-center gap-2.5 rounded-sm border-2 border-border bg-card px-2 py-1.5', unmatched && 'opacity-70')}
                  >
                    <AppLogo app={app} size="md" />
                    <span className="flex min-w-0 flex-1 flex-col">
                      <span className="truncate text-sm font-bold">{app.name}</span>
                      <span className="truncate text-xs text-muted-foreground">
                        {unmatched ? `${texts.categories[app.category]} · ${texts.notOnLinux}` : texts.categories[app.category]}
                      </span>
                    </span>
                    <Button
                      size="icon-sm"
                      variant={on ? 'primary' : 'default'}
                      aria-label={(on ? texts.cardAriaRemove : texts.cardAriaAdd) + app.name}
                      aria-pressed={on}
                      onClick={() => setForm((f) => ({ ...f, appIds: toggleApp(f.appIds, app.id) }))}
                    >
                      {on ? <Check aria-hidden="true" /> : <Plus aria-hidden="true" />}
                    </Button>
                  </div>
                );
              })}
            </div>
          )}
        </DialogBody>
        <DialogFooter className="justify-between">
          {adding ? (
            <form
              className="flex flex-1 items-center gap-2"
              onSubmit={(e) => {
                e.preventDefault();
                submitPattern();
              }}
            >
              <Input
                autoFocus
                value={pattern}
                maxLength={MAX_PATTERN_LENGTH}
                onChange={(e) => setPattern(e.target.value)}
                placeholder={texts.customUrl.placeholder}
                aria-label={texts.customUrl.openButton}
                className="max-w-[280px] font-mono"
              />
              <Button size="sm" variant="primary" type="submit">
                {texts.customUrl.submit}
              </Button>
            </form>
          ) : (
            <Button size="sm" variant="ghost" onClick={() => setAdding(true)}>
              <Plus aria-hidden="true" />
              {texts.customUrl.openButton}
            </Button>
          )}
          <span className="text-sm text-muted-foreground" data-slot="app-picker-added">
            {added}
            {texts.addedSuffix}
          </span>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function ProfileEditor({ profile, onClose }: { profile: Profile | null; onClose: () => void }) {
  const { t, lang } = useI18n();
  const texts = t.profiles.editor;
  const { save, remove } = useProfiles();
  const { templates } = useProfileTemplates();
  const { anthropic } = useApiKeys();
  const { preferences } = usePreferences();
  // Copied once: a refetch of the list does not reset what is being typed.
  const [form, setFormState] = useState<ProfileForm>(() => (profile ? profileToForm(profile) : emptyForm()));
  const [priorityText, setPriorityText] = useState(() => String(form.priority));
  const flow = useSaveFlow(profile?.id ?? NEW_ITEM);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [pendingTemplate, setPendingTemplate] = useState<string | null>(null);
  // Deleted from its own editor: back to the list.
  const deletion = useDeleteConfirm<Profile>((p) => remove(p.id), onClose);
  const setForm = (change: (f: ProfileForm) => ProfileForm) => setFormState((f) => change(f));
  const isDefault = profile?.isDefault ?? false;
  const busy = flow.busy || deletion.pending;

  const defaultsLabel = preferences.dictation.defaultLanguages
    .map((code) => SONIOX_LANGUAGES.find((l) => l.code === code))
    .filter((l) => l !== undefined)
    .map((l) => (lang === 'fr' ? l.labelFr : l.labelEn))
    .join(', ');

  const onSave = () =>
    flow.run({
      save: () => save(formToInput(form, profile?.id)),
      saveFailed: {
        inline: (error) =>
          error instanceof Error || (typeof error === 'object' && error !== null && 'message' in error) ? describeError(error) : texts.saveFailed,
      },
      close: onClose,
    });

  const chooseTemplate = (content: string) => {
    const typed = form.promptContent.trim();
    if (typed !== '' && form.promptContent !== content && !templates.some((tpl) => tpl.content === form.promptContent)) {
      setPendingTemplate(content);
      return;
    }
    setForm((f) => ({ ...f, promptContent: content }));
  };

  return (
    <section data-page="profiles" data-view="editor" className="flex h-full min-h-0 flex-col">
      <Header>
        <HeaderLeft>
          <HeaderBack onClick={onClose} />
          <div className="flex min-w-0 flex-col">
            <HeaderTitle>{form.name.trim() || texts.titleNew}</HeaderTitle>
            <HeaderSubtitle>{texts.subtitle}</HeaderSubtitle>
          </div>
        </HeaderLeft>
        <HeaderActions>
          {profile && !isDefault && (
            <Button variant="ghost" disabled={busy} onClick={() => deletion.ask(profile)}>
              {texts.delete}
            </Button>
          )}
          <Button variant="primary" disabled={busy || !canSubmit(form, isDefault)} onClick={() => void onSave()}>
            {busy ? texts.saving : texts.save}
          </Button>
        </HeaderActions>
      </Header>
      <PageBody>
        {flow.error && (
          <Alert variant="err" role="alert" data-slot="profile-save-error">
            <AlertDescription className="font-bold">{flow.error}</AlertDescription>
          </Alert>
        )}
        <div className="flex items-center gap-3">
          <ProfileIcon name={form.name} isDefault={isDefault} size="lg" />
          {/* Focused on opening, as the other editors' first fields are, so a name typed at once is
              kept; the default profile's name is locked, so its instruction takes the focus. */}
          <Input
            size="lg"
            autoFocus={!isDefault}
            value={form.name}
            disabled={isDefault}
            maxLength={100}
            onChange={(e) => setForm((f) => ({ ...f, name: e.target.value }))}
            placeholder={texts.identity.placeholder}
            aria-label={texts.identity.ariaLabel}
          />
        </div>

        {!isDefault && (
          <SectionBlock data-slot="profile-matcher">
            <SectionBlockHead>
              <div className="flex flex-col">
                <SectionBlockTitle>{texts.matcher.sectionTitle}</SectionBlockTitle>
                <span className="text-sm text-muted-foreground">{texts.matcher.sectionHint}</span>
              </div>
              <label className="flex items-center gap-2 text-sm">
                {texts.matcher.priorityLabel}
                <Input
                  type="number"
                  size="sm"
                  min={PRIORITY_MIN}
                  max={PRIORITY_MAX}
                  step={1}
                  className="w-20"
                  aria-label={texts.matcher.priorityAriaLabel}
                  value={priorityText}
                  onChange={(e) => {
                    setPriorityText(e.target.value);
                    const priority = parsePriority(e.target.value);
                    setForm((f) => ({ ...f, priority }));
                  }}
                  onBlur={() => setPriorityText(String(form.priority))}
                />
              </label>
            </SectionBlockHead>
            <SectionBlockBody className="flex-row flex-wrap items-center gap-1.5">
              {form.appIds.map((id) => {
                const app = findAppById(id);
                const name = app?.name ?? `${texts.matcher.unknownApp} (${id})`;
                return (
                  <Tag key={id} data-slot={app ? 'app-chip' : 'unknown-app-chip'} className={app ? undefined : 'border-dashed text-muted-foreground'}>
                    {app && (
                      <TagIcon color={app.brandColor} className="size-4 items-center justify-center text-[9px] font-bold leading-none text-white">
                        {initialOf(app.name)}
                      </TagIcon>
                    )}
                    <TagLabel>{name}</TagLabel>
                    <TagClose aria-label={texts.matcher.removeChip + name} onClick={() => setForm((f) => ({ ...f, appIds: f.appIds.filter((a) => a !== id) }))} />
                  </Tag>
                );
              })}
              {form.customPatterns.map((pattern) => (
                <Tag key={pattern} data-slot="pattern-chip">
                  <TagLabel className="font-mono">{pattern}</TagLabel>
                  <TagClose
                    aria-label={texts.matcher.removeChip + pattern}
                    onClick={() => setForm((f) => ({ ...f, customPatterns: f.customPatterns.filter((p) => p !== pattern) }))}
                  />
                </Tag>
              ))}
              <Tag asChild variant="add">
                <button type="button" onClick={() => setPickerOpen(true)}>
                  <Plus aria-hidden="true" className="size-3" />
                  {texts.matcher.addApp}
                </button>
              </Tag>
            </SectionBlockBody>
          </SectionBlock>
        )}

        <SectionBlock>
          <SectionBlockHead>
            <SectionBlockTitle>{texts.prompt.sectionTitle}</SectionBlockTitle>
          </SectionBlockHead>
          <SectionBlockBody className="flex flex-col gap-2">
            {templates.length > 0 && (
              <div className="flex flex-wrap items-center gap-1.5">
                <MetaLabel>{texts.prompt.templates}</MetaLabel>
                {templates.map((tpl) => (
                  <Button
                    key={tpl.id}
                    size="xs"
                    variant={form.promptContent === tpl.content ? 'primary' : 'default'}
                    aria-pressed={form.promptContent === tpl.content}
                    onClick={() => chooseTemplate(tpl.content)}
                  >
                    {tpl.name}
                  </Button>
                ))}
              </div>
            )}
            <MetaLabel>{texts.prompt.instructions}</MetaLabel>
            <Textarea
              rows={6}
              autoFocus={isDefault}
              value={form.promptContent}
              onChange={(e) => setForm((f) => ({ ...f, promptContent: e.target.value }))}
              placeholder={texts.prompt.placeholder}
              aria-label={texts.prompt.instructions}
            />
          </SectionBlockBody>
        </SectionBlock>

        <SectionBlock>
          <SectionBlockHead>
            <SectionBlockTitle>{texts.behavior.sectionTitle}</SectionBlockTitle>
          </SectionBlockHead>
          <SectionBlockBody className="flex flex-col">
            <FieldRow>
              <FieldRowLabel>
                <FieldRowTitle>{texts.behavior.aiPolish.title}</FieldRowTitle>
                <FieldRowHint>{texts.behavior.aiPolish.hint}</FieldRowHint>
                {form.cleanupEnabled && anthropic.masked === null && !anthropic.loading && (
                  <FieldRowHint data-slot="key-required">
                    {texts.behavior.aiPolish.keyRequired}{' '}
                    <Link to="/api-keys" className="underline">
                      {texts.behavior.aiPolish.keyRequiredCta}
                    </Link>
                  </FieldRowHint>
                )}
              </FieldRowLabel>
              <FieldRowControl>
                <Switch
                  aria-label={texts.behavior.aiPolish.ariaLabel}
                  checked={form.cleanupEnabled}
                  onCheckedChange={(on) => setForm((f) => ({ ...f, cleanupEnabled: on }))}
                />
              </FieldRowControl>
            </FieldRow>
            <FieldRow>
              <FieldRowLabel>
                <FieldRowTitle>{texts.behavior.model.title}</FieldRowTitle>
                <FieldRowHint>{texts.behavior.model.hint}</FieldRowHint>
              </FieldRowLabel>
              <FieldRowControl>
                <Select
                  value={form.cleanupModel ?? DEFAULT_CLEANUP_MODEL}
                  disabled={!form.cleanupEnabled}
                  onValueChange={(model) => setForm((f) => ({ ...f, cleanupModel: model }))}
                >
                  <SelectTrigger size="sm" aria-label={texts.behavior.model.ariaLabel} className="w-[200px]">
                    <SelectValue />
                  </SelectTrigger>
                  <SelectContent>
                    {CLEANUP_MODEL_IDS.map((id) => (
                      <SelectItem key={id} value={id}>
                        {texts.modelOptions[modelLabelKey(id)]}
                      </SelectItem>
                    ))}
                  </SelectContent>
                </Select>
              </FieldRowControl>
            </FieldRow>
            <FieldRow>
              <FieldRowLabel>
                <FieldRowTitle>{texts.behavior.language.title}</FieldRowTitle>
                <FieldRowHint>{texts.behavior.language.hint}</FieldRowHint>
              </FieldRowLabel>
              <FieldRowControl>
                <LanguageMultiSelect
                  value={form.languages}
                  onChange={(languages) => setForm((f) => ({ ...f, languages }))}
                  allowEmpty
                  ariaLabel={texts.behavior.language.ariaLabel}
                  emptyLabel={fill(t.languages.autoWithDefaults, 'list', defaultsLabel)}
                />
              </FieldRowControl>
            </FieldRow>
          </SectionBlockBody>
        </SectionBlock>
      </PageBody>

      {!isDefault && <AppPicker open={pickerOpen} onOpenChange={setPickerOpen} form={form} setForm={setForm} />}
      <ConfirmDialog
        open={pendingTemplate !== null}
        title={texts.prompt.replaceTitle}
        body={texts.prompt.replaceBody}
        confirmLabel={texts.prompt.replaceConfirm}
        cancelLabel={texts.prompt.replaceCancel}
        onConfirm={() => {
          const content = pendingTemplate ?? '';
          setForm((f) => ({ ...f, promptContent: content }));
          setPendingTemplate(null);
        }}
        onCancel={() => setPendingTemplate(null)}
      />
      <DeleteProfileDialog deletion={deletion} />
    </section>
  );
}

function DeleteProfileDialog({ deletion }: { deletion: DeleteConfirm<Profile> }) {
  const { t } = useI18n();
  return <DeleteConfirmDialog deletion={deletion} texts={t.profiles.confirmDelete} errorSlot="profile-delete-error" body={() => t.profiles.confirmDelete.body} />;
}

function ProfilesList({ onEdit }: { onEdit: (id: string) => void }) {
  const { t } = useI18n();
  const texts = t.profiles;
  const profiles = useProfiles();
  const { items, save, remove, setCleanup } = profiles;
  const deletion = useDeleteConfirm<Profile>((p) => remove(p.id));
  const defaults = items.filter((p) => p.isDefault);
  const custom = items.filter((p) => !p.isDefault);
  const openNew = () => onEdit(NEW_ITEM);

  const toggle = async (profile: Profile, on: boolean) => {
    try {
      await setCleanup(profile, on);
    } catch (e) {
      toast.error(texts.card.toggleFailed, { description: e instanceof ProfileGoneError ? texts.editingGone : describeError(e) });
    }
  };
  const duplicate = async (profile: Profile) => {
    const { id: _id, ...fields } = profileToInput(profile);
    try {
      await save({ ...fields, name: (profile.name + texts.card.copySuffix).slice(0, 100) });
    } catch (e) {
      toast.error(texts.card.duplicateFailed, { description: describeError(e) });
    }
  };
  const card = (profile: Profile) => (
    <ProfileCard
      key={profile.id}
      profile={profile}
      onEdit={() => onEdit(profile.id)}
      onToggle={(on) => toggle(profile, on)}
      onDuplicate={() => void duplicate(profile)}
      onDelete={() => deletion.ask(profile)}
    />
  );

  const empty = <ListEmpty name="profiles" title={texts.empty.title} description={texts.empty.description} action={texts.empty.action} onAction={openNew} />;

  return (
    <ListPage
      name="profiles"
      title={texts.header.title}
      subtitle={texts.header.subtitle}
      newItem={{ label: texts.header.newProfile, onNew: openNew, enabled: deletion.target === null }}
      list={profiles}
      loadError={texts.loadError}
      empty={empty}
      aside={<DeleteProfileDialog deletion={deletion} />}
    >
      {() => (
        <>
          {defaults.length > 0 && (
            <div className="flex flex-col gap-2" data-slot="profiles-group" data-group="default">
              <MetaLabel>{texts.list.default}</MetaLabel>
              {defaults.map(card)}
            </div>
          )}
          {custom.length > 0 ? (
            <div className="flex flex-col gap-2" data-slot="profiles-group" data-group="custom">
              <MetaLabel>{texts.list.customPrefix + custom.length}</MetaLabel>
              {custom.map(card)}
            </div>
          ) : (
            empty
          )}
        </>
      )}
    </ListPage>
  );
}

export function ProfilesPage() {
  const { t } = useI18n();
  const [editingId, setEditingId] = useState<string | null>(null);
  const { items, isLoaded, error } = useProfiles();
  const listKnown = isLoaded && error === null;
  const editing = editingId !== null && editingId !== NEW_ITEM ? (items.find((p) => p.id === editingId) ?? null) : null;
  const gone = editingId !== null && editingId !== NEW_ITEM && listKnown && editing === null;
  const warned = useRef(false);

  // An id the list no longer holds closes the editor rather than opening an empty form.
  useEffect(() => {
    if (!gone) {
      warned.current = false;
      return;
    }
    if (!warned.current) toast.message(t.profiles.editingGone);
    warned.current = true;
    setEditingId(null);
  }, [gone, t]);

  if (editingId === NEW_ITEM) return <ProfileEditor key={NEW_ITEM} profile={null} onClose={() => setEditingId(null)} />;
  if (editing) return <ProfileEditor key={editing.id} profile={editing} onClose={() => setEditingId(null)} />;
  return <ProfilesList onEdit={setEditingId} />;
}
