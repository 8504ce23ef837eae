// The main window's navigation: brand row, then three sections of entries.
import { Link, useRouterState } from '@tanstack/react-router';
import type { ComponentType } from 'react';
import { isMacPlatform } from '@/app/desktop-platform';
import { clsx } from 'clsx';
import type { Copy } from '@/i18n/copy-tables';
import { useI18n } from '@/i18n/i18n';
import { GeometricWordmark, Monogram } from './brand-marks';
import {
  BookmarkIcon,
  CalendarIcon,
  ChangelogIcon,
  ClockIcon,
  GearIcon,
  InfoIcon,
  KeyboardIcon,
  KeyIcon,
  PersonIcon,
  SnippetIcon,
  TranscriptIcon,
  VideoIcon,
} from './nav-icons';

type ItemKey = keyof Copy['nav']['items'];
type MacItemKey = 'meetings' | 'transcripts' | 'calendars';

export interface NavEntry {
  path: string;
  label: ItemKey | MacItemKey;
  icon: ComponentType;
  macOnly?: boolean;
}

export interface NavSection {
  heading: keyof Copy['nav']['sections'];
  entries: NavEntry[];
}

export const NAV_SECTIONS: readonly NavSection[] = [
  {
    heading: 'app',
    entries: [
      { path: '/history', label: 'history', icon: ClockIcon },
      { path: '/meetings', label: 'meetings', icon: VideoIcon, macOnly: true },
      { path: '/transcripts', label: 'transcripts', icon: TranscriptIcon, macOnly: true },
    ],
  },
  {
    heading: 'customization',
    entries: [
      { path: '/profiles', label: 'profiles', icon: PersonIcon },
      { path: '/snippets', label: 'snippets', icon: SnippetIcon },
      { path: '/dictionary', label: 'dictionary', icon: BookmarkIcon },
    ],
  },
  {
    heading: 'system',
    entries: [
      { path: '/general', label: 'general', icon: GearIcon },
      { path: '/account', label: 'account', icon: PersonIcon },
      { path: '/api-keys', label: 'apiKeys', icon: KeyIcon },
      { path: '/calendars', label: 'calendars', icon: CalendarIcon, macOnly: true },
      { path: '/shortcuts', label: 'shortcuts', icon: KeyboardIcon },
      { path: '/about', label: 'about', icon: InfoIcon },
      { path: '/changelog', label: 'changelog', icon: ChangelogIcon },
    ],
  },
];

/** A child path counts; a path that merely starts with the same letters does not. */
export function isEntryActive(entryPath: string, currentPath: string): boolean {
  return currentPath === entryPath || currentPath.startsWith(`${entryPath}/`);
}

export function SidebarItem({ path, label, icon: IconView, active }: { path: string; label: string; icon: ComponentType; active: boolean }) {
  return (
    <Link
      to={path}
      data-active={active ? '' : undefined}
      aria-current={active ? 'page' : undefined}
      // Plain joining, not the kit's merging cn(): the two states share no
      // utility, and the merge library stays out of the first screen's script.
      className={clsx(
        'flex cursor-pointer items-center gap-2 rounded-xs border-2 py-[5px] pr-2 pl-3 text-base no-underline',
        active
          ? 'border-border bg-accent font-bold text-accent-ink shadow-[2px_2px_0_0_var(--border-color)]'
          : 'border-transparent font-semibold text-secondary-foreground hover:bg-muted hover:text-foreground',
      )}
    >
      <IconView />
      <span className="truncate">{label}</span>
    </Link>
  );
}

export function Sidebar() {
  const { t } = useI18n();
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const mac = isMacPlatform();
  // The macOS-only entries have no copy in this build; they fall back to their key.
  const labels = t.nav.items as Record<string, string>;
  return (
    <nav data-slot="sidebar" className="flex w-[180px] shrink-0 flex-col overflow-y-auto border-r-2 border-border bg-card px-2 py-2.5">
      <div className="flex items-center gap-2 px-2 pt-1.5 pb-8">
        <Monogram className="w-9 shrink-0" />
        <GeometricWordmark className="w-[88px] shrink-0" />
      </div>
      <div className="flex flex-col gap-3">
        {NAV_SECTIONS.map((section) => (
          <section key={section.heading} data-section={section.heading} className="flex flex-col">
            <h2 className="m-0 px-2 pt-2 pb-1 font-mono text-xs font-bold tracking-[0.1em] text-disabled uppercase">
              {t.nav.sections[section.heading]}
            </h2>
            {section.entries
              .filter((entry) => mac || !entry.macOnly)
              .map((entry) => (
                <SidebarItem
                  key={entry.path}
                  path={entry.path}
                  label={labels[entry.label] ?? entry.label}
                  icon={entry.icon}
                  active={isEntryActive(entry.path, pathname)}
                />
              ))}
          </section>
        ))}
      </div>
    </nav>
  );
}
