import {
  Bell,
  Check,
  Copy,
  Download,
  FileText,
  KeyRound,
  Laptop,
  Mic,
  Moon,
  MoreHorizontal,
  Play,
  Plus,
  RefreshCw,
  Search,
  Sparkles,
  Sun,
  Trash2,
  TriangleAlert,
  Info,
  CircleCheck,
  CircleAlert,
} from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { toast } from 'sonner';
import { LANGS, LANG_LABELS, isLang, useI18n, type Lang } from '@/i18n/i18n';
import { countNoun, fill, platformText } from '@/i18n/compose';
import { SONIOX_LANGUAGES } from '@/i18n/speech-languages';
import { registerAllCopy } from '@/i18n/all-copy';
import {
  ACCENTS,
  ACCENT_COLORS,
  Alert,
  AlertDescription,
  AlertIcon,
  AlertTitle,
  Badge,
  Button,
  Card,
  CardContent,
  CardHeader,
  CardTitle,
  Checkbox,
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
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuShortcut,
  DropdownMenuTrigger,
  EmptyState,
  EmptyStateActions,
  EmptyStateDescription,
  EmptyStateHint,
  EmptyStateTitle,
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
  Kbd,
  KbdCombo,
  KbdComboPlus,
  Label,
  MetaLabel,
  PageBody,
  Popover,
  PopoverContent,
  PopoverSeparator,
  PopoverTrigger,
  RadioGroup,
  RadioGroupItem,
  SectionBlock,
  SectionBlockBody,
  SectionBlockHead,
  SectionBlockTitle,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Skeleton,
  Slider,
  Switch,
  Tag,
  TagClose,
  TagIcon,
  TagLabel,
  Textarea,
  ToggleGroup,
  ToggleGroupItem,
  cn,
  isAccent,
  isThemeMode,
  useTheme,
  type Accent,
} from '@/ui';

// The gallery shows every page's texts.
registerAllCopy();

const SECTIONS = [
  ['buttons', 'Buttons'],
  ['badges', 'Badges, tags, keys'],
  ['cards', 'Cards'],
  ['alerts', 'Alerts'],
  ['fields', 'Fields'],
  ['controls', 'Controls'],
  ['settings', 'Settings rows'],
  ['overlays', 'Dialogs & menus'],
  ['empty', 'Empty states'],
  ['motion', 'Motion & loading'],
] as const;

const COLORS = ['terracotta', 'aegean', 'olive', 'gold', 'crimson', 'hyacinth', 'patina'] as const;

/** Applies `?mode=&accent=&lang=` once, so tests and links can open a given look. */
function useQueryChoices() {
  const { setMode, setAccent } = useTheme();
  const { setLang } = useI18n();
  useEffect(() => {
    const q = new URLSearchParams(window.location.search);
    const mode = q.get('mode');
    const accent = q.get('accent');
    const lang = q.get('lang');
    if (isThemeMode(mode)) setMode(mode);
    if (isAccent(accent)) setAccent(accent);
    if (isLang(lang)) setLang(lang);
  }, [setMode, setAccent, setLang]);
}

export function Gallery() {
  useQueryChoices();
  const [active, setActive] = useState<string>('buttons');
  // The nav follows the section at the top of the scrolling body.
  useEffect(() => {
    const body = document.querySelector('[data-testid=gallery-body]');
    if (!body || typeof IntersectionObserver === 'undefined') return;
    const seen = new Map<string, boolean>();
    const io = new IntersectionObserver(
      (entries) => {
        for (const e of entries) seen.set(e.target.id, e.isIntersecting);
        const first = SECTIONS.find(([id]) => seen.get(id));
        if (first) setActive(first[0]);
      },
      { root: body, rootMargin: '0px 0px -70% 0px' },
    );
    for (const [id] of SECTIONS) {
      const el = document.getElementById(id);
      if (el) io.observe(el);
    }
    return () => io.disconnect();
  }, []);
  return (
    <div className="flex h-full w-full bg-background text-foreground" data-testid="gallery">
      <nav className="flex w-[196px] shrink-0 flex-col gap-0.5 border-r-2 border-border bg-canvas px-3 py-4" aria-label="Sections">
        <div className="mb-4 flex items-center gap-2 px-1.5">
          <span className="inline-flex size-7 items-center justify-center rounded-sm border-2 border-border bg-primary font-extrabold text-primary-foreground kit-shadow [--sh:2px]">
            S
          </span>
          <div className="flex flex-col leading-tight">
            <span className="text-md font-extrabold tracking-[-0.01em]">Sorvel</span>
            <MetaLabel className="text-[9px]">UI kit</MetaLabel>
          </div>
        </div>
        {SECTIONS.map(([id, label]) => (
          <a
            key={id}
            href={`#${id}`}
            onClick={() => setActive(id)}
            className={cn(
              'rounded-sm border-2 border-transparent px-2 py-1 text-base font-semibold text-secondary-foreground transition-colors hover:bg-muted',
              active === id && 'border-border bg-card text-foreground kit-shadow [--sh:2px]',
            )}
          >
            {label}
          </a>
        ))}
      </nav>
      <main className="flex min-w-0 flex-1 flex-col">
        <GalleryHeader />
        <PageBody className="gap-5" data-testid="gallery-body">
          <ButtonsSection />
          <BadgesSection />
          <CardsSection />
          <AlertsSection />
          <FieldsSection />
          <ControlsSection />
          <SettingsSection />
          <OverlaysSection />
          <EmptySection />
          <MotionSection />
        </PageBody>
      </main>
    </div>
  );
}

function GalleryHeader() {
  const { mode, accent, setMode, setAccent } = useTheme();
  const { lang, setLang, t } = useI18n();
  const g = t.general.appearance;
  return (
    <Header>
      <HeaderLeft>
        <HeaderBack />
        <div className="flex min-w-0 flex-col">
          <HeaderTitle>{t.general.header.title}</HeaderTitle>
          <HeaderSubtitle>{t.general.header.subtitle}</HeaderSubtitle>
        </div>
      </HeaderLeft>
      <HeaderActions>
        <ToggleGroup
          type="single"
          size="sm"
          value={mode}
          aria-label={g.theme.ariaLabel}
          onValueChange={(v) => isThemeMode(v) && setMode(v)}
          data-testid="mode-toggle"
        >
          <ToggleGroupItem value="system" aria-label={g.theme.system}>
            <Laptop /> {g.theme.system}
          </ToggleGroupItem>
          <ToggleGroupItem value="light" aria-label={g.theme.light}>
            <Sun /> {g.theme.light}
          </ToggleGroupItem>
          <ToggleGroupItem value="dark" aria-label={g.theme.dark}>
            <Moon /> {g.theme.dark}
          </ToggleGroupItem>
        </ToggleGroup>
        <AccentSwatches value={accent} onChange={setAccent} prefix={g.accent.ariaPrefix} />
        <Select value={lang} onValueChange={(v) => isLang(v) && setLang(v)}>
          <SelectTrigger size="sm" className="w-[104px]" aria-label={g.language.title} data-testid="lang-select">
            <SelectValue />
          </SelectTrigger>
          <SelectContent align="end">
            {LANGS.map((l: Lang) => (
              <SelectItem key={l} value={l}>
                {LANG_LABELS[l]}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </HeaderActions>
    </Header>
  );
}

function AccentSwatches({ value, onChange, prefix }: { value: Accent; onChange: (a: Accent) => void; prefix: string }) {
  return (
    <div className="flex items-center gap-1" role="group">
      {ACCENTS.map((a) => (
        <button
          key={a}
          type="button"
          aria-label={prefix + a}
          aria-pressed={value === a}
          data-accent-swatch={a}
          onClick={() => onChange(a)}
          className={cn(
            'inline-flex size-[22px] items-center justify-center rounded-xs border-2 border-border kit-shadow kit-motion [--sh:2px]',
            value === a && '[--sh:0px] translate-x-[2px] translate-y-[2px]',
          )}
          style={{ background: ACCENT_COLORS[a].color, color: ACCENT_COLORS[a].ink }}
        >
          {value === a && <Check className="size-3" strokeWidth={3.5} />}
        </button>
      ))}
    </div>
  );
}

function Section({ id, title, hint, children }: { id: string; title: string; hint?: string; children: ReactNode }) {
  return (
    <SectionBlock id={id} data-gallery-section={id} className="scroll-mt-4">
      <SectionBlockHead>
        <SectionBlockTitle>{title}</SectionBlockTitle>
        {hint && <MetaLabel className="normal-case tracking-normal">{hint}</MetaLabel>}
      </SectionBlockHead>
      <SectionBlockBody>{children}</SectionBlockBody>
    </SectionBlock>
  );
}

function Row({ label, children, className }: { label?: string; children: ReactNode; className?: string }) {
  return (
    <div className="flex items-start gap-4">
      {label && <MetaLabel className="w-[86px] shrink-0 pt-1.5">{label}</MetaLabel>}
      <div className={cn('flex flex-wrap items-center gap-3', className)}>{children}</div>
    </div>
  );
}

function ButtonsSection() {
  const { t } = useI18n();
  return (
    <Section id="buttons" title="Buttons" hint="hover lifts, press pushes in">
      <Row label="variants">
        <Button>{t.snippets.editor.cancel}</Button>
        <Button variant="primary">
          <Plus /> {t.profiles.header.newProfile}
        </Button>
        <Button variant="ghost">{t.updater.sessionDialog.cancel}</Button>
        <Button variant="danger">
          <Trash2 /> {t.general.danger.clearHistory.button}
        </Button>
        <Button disabled data-testid="button-disabled">
          {t.apiKeys.actions.test}
        </Button>
        <Button variant="primary" pill>
          <Sparkles /> {t.about.hero.whatsNew}
        </Button>
      </Row>
      <Row label="colours">
        {COLORS.map((c) => (
          <Button key={c} variant={c} size="sm">
            {c}
          </Button>
        ))}
      </Row>
      <Row label="sizes">
        {(['xs', 'sm', 'default', 'md', 'lg', 'xl'] as const).map((s) => (
          <Button key={s} size={s} variant={s === 'lg' || s === 'xl' ? 'primary' : 'default'} data-testid={`button-${s}`}>
            {s === 'xl' ? t.onboarding.welcome.getStarted : s}
          </Button>
        ))}
      </Row>
      <Row label="icons">
        <Button size="icon-xs" aria-label={t.history.header.refreshAria}>
          <RefreshCw />
        </Button>
        <Button size="icon-sm" aria-label={t.history.modal.copyButton}>
          <Copy />
        </Button>
        <Button size="icon" aria-label={t.profiles.card.moreActions}>
          <MoreHorizontal />
        </Button>
        <Button size="icon-md" variant="primary" aria-label={t.dictionary.editor.test.button}>
          <Mic />
        </Button>
        <Button size="icon-lg" variant="danger" aria-label={t.history.modal.deleteButton}>
          <Trash2 />
        </Button>
        <Button size="sm" variant="danger" data-testid="danger-sm">
          {t.general.danger.resetEverything.button}
        </Button>
        <Button size="sm" variant="ghost" data-testid="ghost-sm">
          <Play /> {t.snippets.editor.tryIt}
        </Button>
        <Button asChild variant="default" size="sm">
          <a href="#buttons">
            <FileText /> {t.about.links.changelog.title}
          </a>
        </Button>
      </Row>
    </Section>
  );
}

function BadgesSection() {
  const { t } = useI18n();
  return (
    <Section id="badges" title="Badges, tags, keys">
      <Row label="badges">
        <Badge>{t.profiles.card.autoLanguage}</Badge>
        <Badge variant="primary">{t.changelog.tags.latest}</Badge>
        {COLORS.map((c) => (
          <Badge key={c} variant={c}>
            {c}
          </Badge>
        ))}
        <Badge variant="ghost">{t.snippets.scopeBadge.global}</Badge>
        <Badge variant="serif">Sorvel</Badge>
      </Row>
      <Row label="tags">
        <Tag>
          <TagIcon color="var(--aegean)" />
          <TagLabel>Slack</TagLabel>
          <TagClose />
        </Tag>
        <Tag>
          <TagIcon color="var(--crimson)" />
          <TagLabel>Gmail</TagLabel>
          <TagClose />
        </Tag>
        <Tag size="sm" className="font-mono">
          <TagLabel>kuber netes</TagLabel>
          <TagClose />
        </Tag>
        <Tag variant="add" role="button" tabIndex={0}>
          <Plus className="size-3.5" /> {t.profiles.editor.matcher.addApp}
        </Tag>
      </Row>
      <Row label="keys">
        <KbdCombo>
          <Kbd size="lg">Alt</Kbd>
          <KbdComboPlus />
          <Kbd size="lg">D</Kbd>
        </KbdCombo>
        <KbdCombo>
          <Kbd size="md">Ctrl</Kbd>
          <KbdComboPlus />
          <Kbd size="md">Shift</Kbd>
          <KbdComboPlus />
          <Kbd size="md">K</Kbd>
        </KbdCombo>
        <KbdCombo>
          <Kbd>Ctrl</Kbd>
          <Kbd>N</Kbd>
        </KbdCombo>
        <Kbd size="xs">Esc</Kbd>
        <Kbd size="default">↵</Kbd>
      </Row>
    </Section>
  );
}

function CardsSection() {
  const { t } = useI18n();
  const cards = [
    ['default', t.nav.items.history],
    ['primary', t.nav.items.profiles],
    ['gold', t.nav.items.snippets],
    ['aegean', t.nav.items.dictionary],
    ['flat', t.nav.items.shortcuts],
    ['inset', t.nav.items.apiKeys],
    ['solid-accent', t.nav.items.about],
  ] as const;
  return (
    <Section id="cards" title="Cards">
      <div className="grid grid-cols-[repeat(auto-fill,minmax(190px,1fr))] gap-4 pb-1 pr-1">
        {cards.map(([variant, title]) => (
          <Card key={variant} variant={variant} data-testid={`card-${variant}`}>
            <CardHeader>
              <span>{variant}</span>
              <span>03</span>
            </CardHeader>
            <CardTitle>{title}</CardTitle>
            <CardContent className="text-sm text-muted-foreground">{t.profiles.card.fallbackHint}</CardContent>
          </Card>
        ))}
        <Card interactive data-testid="card-interactive">
          <CardHeader>
            <span>interactive</span>
          </CardHeader>
          <CardTitle>{t.profiles.list.default}</CardTitle>
          <CardContent className="text-sm text-muted-foreground">{t.profiles.editor.subtitle}</CardContent>
        </Card>
      </div>
    </Section>
  );
}

function AlertsSection() {
  const { t } = useI18n();
  return (
    <Section id="alerts" title="Alerts">
      <div className="grid grid-cols-2 gap-4 pb-1 pr-1">
        <Alert>
          <AlertIcon>
            <Info />
          </AlertIcon>
          <AlertTitle>{t.account.emailVerification.title}</AlertTitle>
          <AlertDescription>{t.account.emailVerification.description}</AlertDescription>
        </Alert>
        <Alert variant="ok">
          <AlertIcon>
            <CircleCheck />
          </AlertIcon>
          <AlertTitle>{t.apiKeys.toasts.testOk}</AlertTitle>
          <AlertDescription>{t.apiKeys.toasts.saved}</AlertDescription>
        </Alert>
        <Alert variant="warn">
          <AlertIcon>
            <TriangleAlert />
          </AlertIcon>
          <AlertTitle>{t.profiles.editor.behavior.aiPolish.title}</AlertTitle>
          <AlertDescription>{t.profiles.editor.behavior.aiPolish.keyRequired}</AlertDescription>
        </Alert>
        <Alert variant="err">
          <AlertIcon>
            <CircleAlert />
          </AlertIcon>
          <AlertTitle>{t.updater.critical.title}</AlertTitle>
          <AlertDescription>{t.updater.critical.body}</AlertDescription>
        </Alert>
        <Alert variant="info" className="col-span-2">
          <AlertIcon>
            <KeyRound />
          </AlertIcon>
          <AlertTitle>{t.apiKeys.anthropic.name}</AlertTitle>
          <AlertDescription>{t.apiKeys.anthropic.optional}</AlertDescription>
        </Alert>
      </div>
    </Section>
  );
}

function FieldsSection() {
  const { t, lang } = useI18n();
  const [model, setModel] = useState('claude-haiku-4-5');
  return (
    <Section id="fields" title="Fields">
      <div className="grid grid-cols-2 gap-x-6 gap-y-4">
        <div className="flex flex-col gap-1.5">
          <Label htmlFor="g-term">
            {t.dictionary.editor.term.label}
            <span className="font-normal normal-case tracking-normal text-muted-foreground">{t.dictionary.editor.term.hint}</span>
          </Label>
          <Input id="g-term" placeholder={t.dictionary.editor.term.placeholder} data-testid="input-default" />
          <span className="text-sm text-muted-foreground">{t.dictionary.editor.term.description}</span>
        </div>
        <div className="flex flex-col gap-1.5">
          <Label htmlFor="g-trigger">{t.snippets.editor.trigger.label}</Label>
          <Input id="g-trigger" aria-invalid defaultValue="a" className="font-mono" />
          <span className="text-sm font-bold text-danger">{t.snippets.editor.validation.triggerTooShort}</span>
        </div>
        <div className="flex flex-col gap-1.5">
          <Label>{t.history.toolbar.searchPlaceholder}</Label>
          <div className="relative">
            <Search className="pointer-events-none absolute left-2.5 top-1/2 size-3.5 -translate-y-1/2 text-muted-foreground" />
            <Input size="lg" className="pl-8" placeholder={t.history.toolbar.searchPlaceholder} />
          </div>
        </div>
        <div className="flex flex-col gap-1.5">
          <Label>sm · disabled</Label>
          <div className="flex gap-2">
            <Input size="sm" placeholder={t.apiKeys.editor.placeholder} />
            <Input size="sm" disabled defaultValue={t.profiles.editor.identity.placeholder} />
          </div>
        </div>
        <div className="col-span-2 flex flex-col gap-1.5">
          <Label htmlFor="g-expansion">
            {t.snippets.editor.expansion.label}
            <span className="font-normal normal-case tracking-normal text-muted-foreground">{t.snippets.editor.expansion.hint}</span>
          </Label>
          <Textarea id="g-expansion" rows={3} placeholder={t.snippets.editor.expansion.placeholder} />
        </div>
        <div className="flex flex-col gap-1.5">
          <Label>{t.profiles.editor.behavior.model.title}</Label>
          <Select value={model} onValueChange={setModel}>
            <SelectTrigger aria-label={t.profiles.editor.behavior.model.ariaLabel} data-testid="select-model">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value="claude-haiku-4-5">{t.profiles.editor.modelOptions.haiku}</SelectItem>
              <SelectItem value="claude-sonnet-4-7">{t.profiles.editor.modelOptions.sonnet}</SelectItem>
              <SelectItem value="claude-opus-4-7">{t.profiles.editor.modelOptions.opus}</SelectItem>
            </SelectContent>
          </Select>
        </div>
        <div className="flex flex-col gap-1.5">
          <Label>{t.general.audio.inputDevice.title}</Label>
          <Select>
            <SelectTrigger size="sm">
              <SelectValue placeholder={t.general.audio.inputDevice.placeholder} />
            </SelectTrigger>
            <SelectContent>
              {SONIOX_LANGUAGES.slice(10, 20).map((l) => (
                <SelectItem key={l.code} value={l.code}>
                  {lang === 'fr' ? l.labelFr : l.labelEn}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </div>
      </div>
    </Section>
  );
}

function ControlsSection() {
  const { t } = useI18n();
  const [percent, setPercent] = useState([50]);
  const [range, setRange] = useState('7d');
  return (
    <Section id="controls" title="Controls">
      <Row label="switch">
        <Switch defaultChecked aria-label={t.general.behavior.playSoundOnRecord.ariaLabel} data-testid="switch-on" />
        <Switch aria-label={t.general.updates.automatic.ariaLabel} data-testid="switch-off" />
        <Switch disabled aria-label={t.general.behavior.launchAtStartup.ariaLabel} />
        <Switch disabled defaultChecked aria-label={t.general.audio.keepWarm.ariaLabel} />
      </Row>
      <Row label="checkbox">
        <label className="flex items-center gap-2 text-base">
          <Checkbox defaultChecked /> {t.snippets.editor.caseSensitive}
        </label>
        <label className="flex items-center gap-2 text-base">
          <Checkbox /> {t.history.toolbar.sources.mail}
        </label>
        <label className="flex items-center gap-2 text-base text-muted-foreground">
          <Checkbox disabled /> {t.history.toolbar.sources.other}
        </label>
      </Row>
      <Row label="radio">
        <RadioGroup value={range} onValueChange={setRange} className="flex gap-4" aria-label={t.history.toolbar.rangeLabel}>
          {(
            [
              ['today', t.history.toolbar.ranges.today],
              ['7d', t.history.toolbar.ranges.sevenDays],
              ['30d', t.history.toolbar.ranges.thirtyDays],
              ['all', t.history.toolbar.ranges.allTime],
            ] as const
          ).map(([v, label]) => (
            <label key={v} className="flex items-center gap-2 text-base">
              <RadioGroupItem value={v} /> {label}
            </label>
          ))}
        </RadioGroup>
      </Row>
      <Row label="segments">
        <ToggleGroup type="single" size="sm" defaultValue="errors" aria-label={t.general.notifications.systemMode.ariaLabel}>
          <ToggleGroupItem value="errors">{t.general.notifications.systemMode.errorsOnly}</ToggleGroupItem>
          <ToggleGroupItem value="all">{t.general.notifications.systemMode.all}</ToggleGroupItem>
          <ToggleGroupItem value="off">{t.general.notifications.systemMode.off}</ToggleGroupItem>
        </ToggleGroup>
        <ToggleGroup type="multiple" defaultValue={['mail', 'code']} data-testid="toggle-multi">
          {(['mail', 'chat', 'code', 'notes', 'ai'] as const).map((s) => (
            <ToggleGroupItem key={s} value={s}>
              {t.history.toolbar.sources[s]}
            </ToggleGroupItem>
          ))}
        </ToggleGroup>
        <ToggleGroup type="single" size="lg" defaultValue="dot">
          <ToggleGroupItem value="dot">{t.general.notifications.menuBarIndicator.dot}</ToggleGroupItem>
          <ToggleGroupItem value="timer">{t.general.notifications.menuBarIndicator.timer}</ToggleGroupItem>
        </ToggleGroup>
      </Row>
      <Row label="slider" className="w-[420px] flex-nowrap">
        <Slider value={percent} onValueChange={setPercent} min={0} max={90} step={5} aria-label={t.general.ducking.reduceBy.ariaLabel} />
        <span className="w-10 shrink-0 text-right font-mono text-sm font-bold">{percent[0]}%</span>
      </Row>
    </Section>
  );
}

function SettingsSection() {
  const { t, lang } = useI18n();
  const b = t.general.behavior;
  const [count] = useState(3);
  return (
    <Section id="settings" title="Settings rows" hint={fill(t.languages.selectedCount, 'count', count)}>
      <FieldRow>
        <FieldRowLabel>
          <FieldRowTitle>{platformText(b.startInMenuBar, 'title', false)}</FieldRowTitle>
          <FieldRowHint>{platformText(b.startInMenuBar, 'hint', false)}</FieldRowHint>
        </FieldRowLabel>
        <FieldRowControl>
          <Switch aria-label={platformText(b.startInMenuBar, 'ariaLabel', false)} />
        </FieldRowControl>
      </FieldRow>
      <FieldRow>
        <FieldRowLabel>
          <FieldRowTitle>{b.playSoundOnRecord.title}</FieldRowTitle>
          <FieldRowHint>{b.playSoundOnRecord.hint}</FieldRowHint>
        </FieldRowLabel>
        <FieldRowControl>
          <Switch defaultChecked aria-label={b.playSoundOnRecord.ariaLabel} />
        </FieldRowControl>
      </FieldRow>
      <FieldRow>
        <FieldRowLabel>
          <FieldRowTitle>{t.languages.settings.title}</FieldRowTitle>
          <FieldRowHint>{t.languages.settings.hint}</FieldRowHint>
        </FieldRowLabel>
        <FieldRowControl>
          <Button size="sm">
            {SONIOX_LANGUAGES.filter((l) => ['fr', 'en'].includes(l.code))
              .map((l) => (lang === 'fr' ? l.labelFr : l.labelEn))
              .join(', ')}
          </Button>
        </FieldRowControl>
      </FieldRow>
      <FieldRow>
        <FieldRowLabel>
          <FieldRowTitle>{t.general.updates.currentVersion.title}</FieldRowTitle>
          <FieldRowHint>{t.general.updates.currentVersion.statusUpToDate}</FieldRowHint>
        </FieldRowLabel>
        <FieldRowControl>
          <Badge variant="primary">v0.8.1</Badge>
        </FieldRowControl>
      </FieldRow>
      <FieldRow>
        <FieldRowLabel>
          <FieldRowTitle className="text-danger">{t.general.danger.resetEverything.title}</FieldRowTitle>
          <FieldRowHint>{t.general.danger.resetEverything.hint}</FieldRowHint>
        </FieldRowLabel>
        <FieldRowControl>
          <Button size="sm" variant="danger">
            {t.general.danger.resetEverything.button}
          </Button>
        </FieldRowControl>
      </FieldRow>
    </Section>
  );
}

function OverlaysSection() {
  const { t } = useI18n();
  const [dialog, setDialog] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [pending, setPending] = useState(false);
  const [result, setResult] = useState('');
  return (
    <Section id="overlays" title="Dialogs & menus">
      <Row>
        <Button onClick={() => setDialog(true)} data-testid="open-dialog">
          {t.dictionary.header.newTerm}
        </Button>
        <Button variant="danger" onClick={() => setConfirm(true)} data-testid="open-confirm">
          {t.quit.confirm}…
        </Button>
        <Popover>
          <PopoverTrigger asChild>
            <Button data-testid="open-popover">
              {t.history.toolbar.filtersButton} <Badge variant="terracotta">2</Badge>
            </Button>
          </PopoverTrigger>
          <PopoverContent align="end" className="w-[240px]" data-testid="popover">
            <MetaLabel>{t.history.toolbar.sourceLabel}</MetaLabel>
            {(['mail', 'chat', 'code'] as const).map((s, i) => (
              <label key={s} className="flex items-center gap-2 text-base">
                <Checkbox defaultChecked={i !== 1} /> {t.history.toolbar.sources[s]}
              </label>
            ))}
            <PopoverSeparator />
            <div className="flex justify-between">
              <Button size="sm" variant="ghost">
                {t.history.toolbar.clearAll}
              </Button>
              <Button size="sm" variant="primary">
                {t.history.toolbar.apply}
              </Button>
            </div>
          </PopoverContent>
        </Popover>
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button size="icon" aria-label={t.profiles.card.moreActions} data-testid="open-menu">
              <MoreHorizontal />
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent data-testid="menu">
            <DropdownMenuLabel>{t.nav.items.snippets}</DropdownMenuLabel>
            <DropdownMenuItem>
              <Copy /> {t.snippets.row.duplicate}
              <DropdownMenuShortcut>Ctrl D</DropdownMenuShortcut>
            </DropdownMenuItem>
            <DropdownMenuItem inset>{t.snippets.editor.editTitle}</DropdownMenuItem>
            <DropdownMenuItem disabled>{t.profiles.card.defaultCantBeDeleted}</DropdownMenuItem>
            <DropdownMenuSeparator />
            <DropdownMenuItem variant="destructive">
              <Trash2 /> {t.snippets.row.delete}
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
        {/* Stays until dismissed, so its look can be studied (and checked) at leisure. */}
        <Button variant="ghost" onClick={() => toast.success(t.toasts.dictionary.deleted, { duration: Infinity })} data-testid="toast-success">
          <Bell /> toast
        </Button>
        <Button variant="ghost" onClick={() => toast.error(t.toasts.general.microphoneAccessFailed, { description: 'NotAllowedError' })}>
          <Bell /> error
        </Button>
        {result && (
          <MetaLabel data-testid="confirm-result" className="normal-case">
            {result}
          </MetaLabel>
        )}
      </Row>

      <Dialog open={dialog} onOpenChange={setDialog}>
        <DialogContent size="default" data-testid="dialog">
          <DialogHeader>
            <div className="flex flex-col gap-1">
              <DialogTitle>{t.dictionary.editor.newTitle}</DialogTitle>
              <DialogDescription>{t.dictionary.empty.description}</DialogDescription>
            </div>
          </DialogHeader>
          <DialogBody>
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="d-term">{t.dictionary.editor.term.label}</Label>
              <Input id="d-term" placeholder={t.dictionary.editor.term.placeholder} data-testid="dialog-input" />
            </div>
            <div className="flex flex-col gap-1.5">
              <Label>
                {t.dictionary.editor.variants.label}
                <span className="font-normal normal-case tracking-normal text-muted-foreground">{t.dictionary.editor.variants.hint}</span>
              </Label>
              <div className="flex flex-wrap items-center gap-1.5 rounded-sm border-3 border-border bg-canvas p-1.5">
                <Tag size="sm" className="font-mono">
                  <TagLabel>cube ernest</TagLabel>
                  <TagClose />
                </Tag>
                <input
                  className="min-w-[120px] flex-1 bg-transparent px-1 text-sm placeholder:text-disabled"
                  placeholder={t.dictionary.editor.variants.placeholder}
                />
              </div>
            </div>
          </DialogBody>
          <DialogFooter>
            <Button variant="ghost" size="sm">
              <Trash2 /> {t.dictionary.editor.delete}
            </Button>
            <div className="flex gap-2">
              <Button variant="ghost" size="sm" onClick={() => setDialog(false)}>
                {t.dictionary.editor.cancel}
              </Button>
              <Button variant="primary" size="sm" onClick={() => setDialog(false)}>
                {t.dictionary.editor.save}
              </Button>
            </div>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <ConfirmDialog
        open={confirm}
        destructive
        pending={pending}
        title={t.quit.title}
        body={t.quit.bodyPrefix + t.shortcuts.actions.dictation + t.quit.bodySuffix}
        confirmLabel={t.quit.confirm}
        cancelLabel={t.quit.cancel}
        onCancel={() => {
          setConfirm(false);
          setResult('cancelled');
        }}
        onConfirm={() => {
          setPending(true);
          // A browser check holds the work open for as long as it needs (window.__holdConfirm).
          const hold = (window as { __holdConfirm?: Promise<void> }).__holdConfirm;
          void (hold ?? new Promise((done) => window.setTimeout(done, 600))).then(() => {
            setPending(false);
            setConfirm(false);
            setResult('confirmed');
          });
        }}
      />
    </Section>
  );
}

function EmptySection() {
  const { t } = useI18n();
  return (
    <Section id="empty" title="Empty states">
      <div className="grid grid-cols-2 gap-4 pb-1 pr-1">
        <Card variant="inset" className="p-0">
          <EmptyState>
            <EmptyStateTitle>{t.history.empty.noItemsTitle}</EmptyStateTitle>
            <EmptyStateDescription>{t.history.empty.noItemsDescription}</EmptyStateDescription>
            <EmptyStateHint>
              {t.history.empty.hintHold}
              <KbdCombo>
                <Kbd>Alt</Kbd>
                <KbdComboPlus />
                <Kbd>D</Kbd>
              </KbdCombo>
              {platformText(t.history.empty, 'hintAnywhere', false)}
            </EmptyStateHint>
          </EmptyState>
        </Card>
        <Card variant="inset" className="p-0">
          <EmptyState>
            <EmptyStateTitle>{t.dictionary.empty.title}</EmptyStateTitle>
            <EmptyStateDescription>{t.dictionary.empty.description}</EmptyStateDescription>
            <EmptyStateHint>
              <em className="text-muted-foreground">"sorvelle"</em> → <strong>Sorvel</strong>
            </EmptyStateHint>
            <EmptyStateActions>
              <Button variant="primary">
                <Plus /> {t.dictionary.empty.action}
              </Button>
            </EmptyStateActions>
          </EmptyState>
        </Card>
      </div>
    </Section>
  );
}

function MotionSection() {
  const { t } = useI18n();
  return (
    <Section id="motion" title="Motion & loading">
      <Row label="loading">
        <div className="flex w-[260px] flex-col gap-2">
          <Skeleton className="h-3.5 w-3/4" />
          <Skeleton className="h-3.5" />
          <Skeleton className="h-3.5 w-1/2" />
        </div>
      </Row>
      <Row label="animations">
        <span className="inline-flex size-10 animate-pop-in items-center justify-center rounded-full border-3 border-border bg-accent text-accent-ink">
          <Check className="size-5" strokeWidth={3} />
        </span>
        <span className="relative inline-flex size-10 items-center justify-center">
          <span className="absolute inset-0 animate-pulse-ring rounded-full bg-accent" />
          <span className="relative inline-flex size-10 items-center justify-center rounded-full border-3 border-border bg-card">
            <Mic className="size-4" />
          </span>
        </span>
        <Button variant="primary" size="lg" className="animate-pulse-attention">
          {t.onboarding.microphone.btnAllow}
        </Button>
        <span className="inline-flex items-center gap-2 font-mono text-xs font-bold uppercase tracking-[0.08em]">
          <span className="size-1.5 animate-status-blink rounded-full bg-terracotta" /> {t.island.dictation}
        </span>
        <span className="animate-fade-in-up text-sm text-muted-foreground">
          {countNoun(42, t.history.modal.wordSingular, t.history.modal.wordPlural)}
        </span>
        <Download className="hidden" />
      </Row>
    </Section>
  );
}
