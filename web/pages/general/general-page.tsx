// "/general": local preferences, appearance, launch at login and the danger
// zone. Every control writes at once; a control shows what the cache holds, so
// a switch flips only once its write has been stored.
import { useQuery } from '@tanstack/react-query';
import { Check, Monitor, Moon, Sun } from 'lucide-react';
import { useState } from 'react';
import { isMacPlatform } from '@/app/desktop-platform';
import { usePreferences } from '@/app/preferences';
import type { Preferences } from '@/app/preferences-store';
import { useMicrophonePermission, useMicrophoneTest } from '@/audio/input-device-hooks';
import { Waveform } from '@/audio/waveform';
import { platformText } from '@/i18n';
import { LANG_LABELS, LANGS, useI18n, type Lang } from '@/i18n/i18n';
import {
  ACCENT_COLORS,
  ACCENTS,
  Badge,
  Button,
  FieldRow,
  FieldRowControl,
  FieldRowHint,
  FieldRowLabel,
  FieldRowTitle,
  Header,
  HeaderLeft,
  HeaderSubtitle,
  HeaderTitle,
  isThemeMode,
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
  Slider,
  Switch,
  ToggleGroup,
  ToggleGroupItem,
  useTheme,
} from '@/ui';
import { cn } from '@/ui/cn';
import type { ReactNode } from 'react';
import { ClearDictationsDialog, ResetDataDialog } from '@/pages/settings-kit/danger-zone';
import {
  readDuckPercent,
  SLIDER_MAX,
  SLIDER_MIN,
  SLIDER_STEP,
  updateStatusHint,
  useAppVersion,
  useAutostart,
  useDebouncedPercent,
  useMergedListWrite,
  usePreferenceWrite,
  useUpdateKind,
} from '@/pages/settings-kit/general-hooks';
import { LanguageMultiSelect } from '@/pages/settings-kit/language-multi-select';
import { inputDeviceHint, MicrophoneSelect, useMicrophoneChoice } from '@/pages/settings-kit/microphone-picker';
import { GENERAL_COPY } from '@/i18n/copy/general';
import { LANGUAGES_COPY } from '@/i18n/copy/languages';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ general: GENERAL_COPY, languages: LANGUAGES_COPY });

function Row({ title, hint, children, ...rest }: { title: ReactNode; hint?: ReactNode; children: ReactNode; 'data-row'?: string }) {
  return (
    <FieldRow data-row={rest['data-row']}>
      <FieldRowLabel>
        <FieldRowTitle>{title}</FieldRowTitle>
        {hint ? <FieldRowHint>{hint}</FieldRowHint> : null}
      </FieldRowLabel>
      <FieldRowControl>{children}</FieldRowControl>
    </FieldRow>
  );
}

function Section({ title, children, className, name }: { title: ReactNode; children: ReactNode; className?: string; name: string }) {
  return (
    <SectionBlock data-section={name} className={className}>
      <SectionBlockHead>
        <SectionBlockTitle>{title}</SectionBlockTitle>
      </SectionBlockHead>
      <SectionBlockBody className="gap-0">{children}</SectionBlockBody>
    </SectionBlock>
  );
}

function accentName(accent: string): string {
  return accent[0].toUpperCase() + accent.slice(1);
}

function AppearanceSection() {
  const { t, lang, setLang } = useI18n();
  const c = t.general.appearance;
  const theme = useTheme();
  return (
    <Section name="appearance" title={c.sectionTitle}>
      <Row data-row="theme" title={c.theme.title} hint={c.theme.hint}>
        <ToggleGroup
          type="single"
          size="sm"
          aria-label={c.theme.ariaLabel}
          value={theme.mode}
          onValueChange={(next) => {
            // Clicking the chosen item reports ""; the choice stays.
            if (isThemeMode(next)) theme.setMode(next);
          }}
        >
          <ToggleGroupItem value="system">
            <Monitor aria-hidden="true" />
            {c.theme.system}
          </ToggleGroupItem>
          <ToggleGroupItem value="light">
            <Sun aria-hidden="true" />
            {c.theme.light}
          </ToggleGroupItem>
          <ToggleGroupItem value="dark">
            <Moon aria-hidden="true" />
            {c.theme.dark}
          </ToggleGroupItem>
        </ToggleGroup>
      </Row>
      <Row data-row="accent" title={c.accent.title} hint={c.accent.hint}>
        <div className="flex items-center gap-1.5">
          {ACCENTS.map((accent) => {
            const selected = theme.accent === accent;
            return (
              <button
                key={accent}
                type="button"
                aria-label={c.accent.ariaPrefix + accentName(accent)}
                aria-pressed={selected}
                onClick={() => theme.setAccent(accent)}
                className="inline-flex size-[22px] items-center justify-center rounded-xs border-2 border-border kit-shadow kit-motion [--sh:2px]"
                style={{ background: ACCENT_COLORS[accent].color, color: ACCENT_COLORS[accent].ink }}
              >
                {selected ? <Check className="size-3" strokeWidth={3.5} aria-hidden="true" /> : null}
              </button>
            );
          })}
        </div>
      </Row>
      <Row data-row="language" title={c.language.title} hint={c.language.hint}>
        <Select value={lang} onValueChange={(next) => setLang(next as Lang)}>
          <SelectTrigger size="sm" aria-label={c.language.title} className="w-[140px]">
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {LANGS.map((code) => (
              <SelectItem key={code} value={code}>
                {LANG_LABELS[code]}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </Row>
    </Section>
  );
}

function AudioSection() {
  const { t } = useI18n();
  const c = t.general.audio;
  const { preferences, isLoading } = usePreferences();
  // The device and keep-warm rows write the same section and share one state.
  const audio = usePreferenceWrite();
  const { permission, request } = useMicrophonePermission();
  const choice = useMicrophoneChoice(permission, audio);
  const { devices, match, missing } = choice;
  const test = useMicrophoneTest();
  const hint = inputDeviceHint(permission, choice, c.inputDevice);

  return (
    <Section name="audio" title={c.sectionTitle}>
      <Row data-row="input-device" title={c.inputDevice.title} hint={hint}>
        {permission === 'granted' ? (
          <MicrophoneSelect choice={choice} onChoose={() => test.stop()} />
        ) : (
          <Button size="sm" onClick={() => void request().catch(() => {})}>
            {c.inputDevice.allowMicrophone}
          </Button>
        )}
      </Row>
      <Row data-row="input-level" title={c.inputLevel.title} hint={c.inputLevel.hint}>
        <Waveform stream={test.stream} bars={12} height={24} />
        <Button
          size="sm"
          // A stored device that is not connected is not tested on another one.
          disabled={permission !== 'granted' || devices.length === 0 || missing}
          onClick={() => (test.stream ? test.stop() : void test.start(match?.deviceId))}
        >
          {test.stream ? c.inputLevel.stop : c.inputLevel.test}
        </Button>
      </Row>
      <Row data-row="keep-warm" title={c.keepWarm.title} hint={platformText(c.keepWarm, 'hint', isMacPlatform())}>
        <Switch
          aria-label={c.keepWarm.ariaLabel}
          checked={preferences.audio.keepWarm}
          disabled={isLoading || audio.pending}
          onCheckedChange={(keepWarm) => void audio.write('audio', { keepWarm }).catch(() => {})}
        />
      </Row>
    </Section>
  );
}

function DuckingSection() {
  const { t } = useI18n();
  const c = t.general.ducking;
  const { preferences, isLoading } = usePreferences();
  const ducking = usePreferenceWrite();
  const percent = useDebouncedPercent(readDuckPercent(preferences.audio.duckPercent), (duckPercent) => {
    void ducking.write('audio', { duckPercent }).catch(() => {});
  });
  return (
    <Section name="ducking" title={c.sectionTitle}>
      <Row data-row="duck-enable" title={c.enable.title} hint={c.enable.hint}>
        <Switch
          aria-label={c.enable.ariaLabel}
          checked={preferences.audio.duckOtherApps}
          disabled={isLoading || ducking.pending}
          onCheckedChange={(duckOtherApps) => void ducking.write('audio', { duckOtherApps }).catch(() => {})}
        />
      </Row>
      <Row data-row="duck-percent" title={c.reduceBy.title} hint={c.reduceBy.hint}>
        <Slider
          aria-label={c.reduceBy.ariaLabel}
          className="w-[140px]"
          min={SLIDER_MIN}
          max={SLIDER_MAX}
          step={SLIDER_STEP}
          value={[percent.value]}
          disabled={isLoading || !preferences.audio.duckOtherApps}
          onValueChange={([v]) => percent.move(v)}
          onValueCommit={([v]) => percent.commit(v)}
        />
        <span data-slot="duck-percent" className="w-10 text-right font-mono text-sm tabular-nums">
          {percent.value}%
        </span>
      </Row>
    </Section>
  );
}

function LanguagesSection() {
  const { t } = useI18n();
  const c = t.languages.settings;
  const { preferences, isLoading } = usePreferences();
  const { write } = usePreferenceWrite();
  const languages = useMergedListWrite(preferences.dictation.defaultLanguages, (defaultLanguages) =>
    write('dictation', { defaultLanguages }),
  );
  return (
    <Section name="languages" title={c.sectionTitle}>
      <Row data-row="languages" title={c.title} hint={c.hint}>
        <LanguageMultiSelect
          value={languages.value}
          ariaLabel={c.ariaLabel}
          disabled={isLoading}
          onChange={languages.change}
        />
      </Row>
    </Section>
  );
}

function PreferenceSwitch<S extends 'behavior' | 'island' | 'updates'>({
  section,
  field,
  label,
}: {
  section: S;
  field: string;
  label: string;
}) {
  const { preferences, isLoading } = usePreferences();
  const writer = usePreferenceWrite();
  const value = (preferences[section] as unknown as Record<string, boolean>)[field];
  return (
    <Switch
      aria-label={label}
      checked={value}
      disabled={isLoading || writer.pending}
      onCheckedChange={(next) => void writer.write(section, { [field]: next } as Partial<Preferences[S]>).catch(() => {})}
    />
  );
}

function BehaviorSection() {
  const { t } = useI18n();
  const c = t.general.behavior;
  const mac = isMacPlatform();
  const autostart = useAutostart();
  return (
    <Section name="behavior" title={c.sectionTitle}>
      <Row data-row="launch-at-startup" title={c.launchAtStartup.title} hint={c.launchAtStartup.hint}>
        <Switch
          aria-label={c.launchAtStartup.ariaLabel}
          checked={autostart.enabled}
          disabled={autostart.busy}
          onCheckedChange={(enabled) => void autostart.set(enabled)}
        />
      </Row>
      <Row
        data-row="start-in-tray"
        title={platformText(c.startInMenuBar, 'title', mac)}
        hint={platformText(c.startInMenuBar, 'hint', mac)}
      >
        <PreferenceSwitch section="behavior" field="startInMenuBar" label={platformText(c.startInMenuBar, 'ariaLabel', mac)} />
      </Row>
      <Row data-row="play-sound" title={c.playSoundOnRecord.title} hint={c.playSoundOnRecord.hint}>
        <PreferenceSwitch section="behavior" field="playSoundOnRecord" label={c.playSoundOnRecord.ariaLabel} />
      </Row>
      <Row data-row="always-show-island" title={c.alwaysShowIsland.title} hint={platformText(c.alwaysShowIsland, 'hint', mac)}>
        <PreferenceSwitch section="island" field="alwaysVisible" label={c.alwaysShowIsland.ariaLabel} />
      </Row>
    </Section>
  );
}

const NOTIFICATION_MODES = ['errors', 'all', 'off'] as const;

function NotificationsSection() {
  const { t } = useI18n();
  const c = t.general.notifications.systemMode;
  const { preferences, isLoading } = usePreferences();
  const writer = usePreferenceWrite();
  const labels = { errors: c.errorsOnly, all: c.all, off: c.off };
  return (
    <Section name="notifications" title={t.general.notifications.sectionTitle}>
      <Row data-row="system-notifications" title={c.title} hint={c.hint}>
        <ToggleGroup
          type="single"
          size="sm"
          aria-label={c.ariaLabel}
          value={preferences.notifications.systemMode}
          disabled={isLoading || writer.pending}
          onValueChange={(next) => {
            const mode = NOTIFICATION_MODES.find((m) => m === next);
            if (mode) void writer.write('notifications', { systemMode: mode }).catch(() => {});
          }}
        >
          {NOTIFICATION_MODES.map((mode) => (
            <ToggleGroupItem key={mode} value={mode}>
              {labels[mode]}
            </ToggleGroupItem>
          ))}
        </ToggleGroup>
      </Row>
    </Section>
  );
}

function UpdatesSection() {
  const { t } = useI18n();
  const c = t.general.updates;
  const version = useAppVersion();
  const { kind, configured } = useUpdateKind();
  return (
    <Section name="updates" title={c.sectionTitle}>
      <Row data-row="current-version" title={c.currentVersion.title} hint={updateStatusHint(kind, c.currentVersion, configured)}>
        <Badge data-slot="app-version">{version ?? '—'}</Badge>
      </Row>
      <Row data-row="automatic-updates" title={c.automatic.title} hint={c.automatic.hint}>
        <PreferenceSwitch section="updates" field="automatic" label={c.automatic.ariaLabel} />
      </Row>
    </Section>
  );
}

function DangerSection() {
  const { t } = useI18n();
  const c = t.general.danger;
  const [clearing, setClearing] = useState(false);
  const [resetting, setResetting] = useState(false);
  return (
    <Section name="danger" title={c.sectionTitle} className={cn('border-crimson [--sh-color:var(--crimson)]')}>
      <Row data-row="clear-dictations" title={c.clearHistory.title} hint={c.clearHistory.hint}>
        <Button size="sm" variant="danger" onClick={() => setClearing(true)}>
          {c.clearHistory.button}
        </Button>
      </Row>
      <Row data-row="reset-everything" title={c.resetEverything.title} hint={c.resetEverything.hint}>
        <Button size="sm" variant="danger" onClick={() => setResetting(true)}>
          {c.resetEverything.button}
        </Button>
      </Row>
      {clearing ? <ClearDictationsDialog open={clearing} onOpenChange={setClearing} /> : null}
      <ResetDataDialog open={resetting} onOpenChange={setResetting} />
    </Section>
  );
}

export function GeneralPage() {
  const { t } = useI18n();
  return (
    <div data-page="general" className="flex min-h-0 flex-1 flex-col">
      <Header>
        <HeaderLeft className="flex-col items-start gap-0.5">
          <HeaderTitle>{t.general.header.title}</HeaderTitle>
          <HeaderSubtitle>{t.general.header.subtitle}</HeaderSubtitle>
        </HeaderLeft>
      </Header>
      <PageBody className="max-w-[760px]">
        <AppearanceSection />
        <AudioSection />
        <DuckingSection />
        <LanguagesSection />
        <BehaviorSection />
        <NotificationsSection />
        <UpdatesSection />
        <DangerSection />
      </PageBody>
    </div>
  );
}

export default GeneralPage;
