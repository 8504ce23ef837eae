// The release notes built into the front end, newest first, and how the
// Changelog page reads them: the tag of each release, inline code spans and
// the release date in the UI language.

export type ReleaseGroupKind = 'added' | 'changed' | 'fixed' | 'removed';

export interface ReleaseGroup {
  kind: ReleaseGroupKind;
  items: string[];
}

export interface Release {
  version: string;
  /** YYYY-MM-DD */
  date: string;
  groups: ReleaseGroup[];
}

export const RELEASES: readonly Release[] = [
  {
    version: '0.8.1',
    date: '2026-08-12',
    groups: [
      {
        kind: 'fixed',
        items: ['Dictation and meeting capture silently produced no text in v0.8.0 — every transcription now completes again'],
      },
    ],
  },
  {
    version: '0.8.0',
    date: '2026-08-12',
    groups: [
      {
        kind: 'added',
        items: [
          'API keys page to store and test your own Soniox and Anthropic keys',
          'Polishing now runs on your own Anthropic key when one is stored',
          'Several dictation languages per profile, and a global default set chosen from 60 languages',
        ],
      },
      { kind: 'changed', items: ['The island names the exact provider problem instead of a generic error'] },
    ],
  },
  {
    version: '0.7.1',
    date: '2026-08-10',
    groups: [{ kind: 'changed', items: ['The island hangs from the top edge of the screen, three quarters of the way across'] }],
  },
  {
    version: '0.7.0',
    date: '2026-08-10',
    groups: [
      { kind: 'added', items: ['Close a meeting suggestion you do not need'] },
      {
        kind: 'changed',
        items: ['The island is redesigned as a rounded pill with a new placement', 'Call suggestions disappear after 30 seconds'],
      },
      { kind: 'fixed', items: ['A call suggestion could stay on screen after the call ended'] },
    ],
  },
  {
    version: '0.6.1',
    date: '2026-07-21',
    groups: [{ kind: 'fixed', items: ['Download and install Windows updates from published releases'] }],
  },
  {
    version: '0.6.0',
    date: '2026-07-21',
    groups: [
      { kind: 'added', items: ['Use Sorvel for dictation on Windows 10 and 11, with automatic updates and Windows-native shortcuts'] },
      { kind: 'changed', items: ['Set-up guidance matches your platform'] },
    ],
  },
  {
    version: '0.5.0',
    date: '2026-07-18',
    groups: [
      {
        kind: 'added',
        items: [
          'The island: a small overlay at the top of the screen that follows your dictation',
          'Hold a modifier key alone to dictate on macOS',
          'Password reset and e-mail verification',
          'Transcripts in the sidebar',
        ],
      },
      {
        kind: 'changed',
        items: [
          'Start a new dictation while the previous one is still being polished or inserted',
          'The microphone stays warm between dictations, so recording starts at once',
          'Cleaner spacing between transcript segments',
        ],
      },
      {
        kind: 'fixed',
        items: [
          'A 300 ms grace period after releasing the shortcut keeps the last word',
          'Partial text is kept when the microphone fails mid-dictation',
        ],
      },
    ],
  },
  {
    version: '0.4.3',
    date: '2026-07-11',
    groups: [
      { kind: 'changed', items: ['Calendar access is stored encrypted'] },
      {
        kind: 'fixed',
        items: [
          'The recording bar stays where it belongs',
          'The microphone is released together with the shortcut',
          'Finished dictations are kept while offline and sent later',
        ],
      },
    ],
  },
  {
    version: '0.4.2',
    date: '2026-07-11',
    groups: [
      {
        kind: 'fixed',
        items: ['Opening a meeting from History works again', 'Sorvel is listed in the macOS Screen Recording settings'],
      },
    ],
  },
  {
    version: '0.4.1',
    date: '2026-07-10',
    groups: [
      {
        kind: 'fixed',
        items: ['The recording bar shows reliably', 'A button opens the right macOS settings pane'],
      },
    ],
  },
  {
    version: '0.4.0',
    date: '2026-07-10',
    groups: [
      {
        kind: 'added',
        items: [
          'Meetings: record a call and get its transcript',
          'Connect your calendars to see upcoming meetings',
          'Sorvel suggests recording when a call starts',
          'Transcripts of past meetings, searchable',
          'Speaker turns in meeting transcripts',
          'Meeting transcripts can be copied in one click',
          'Choose which calendars Sorvel reads',
          'Meeting capture uses the microphone and the system audio together',
          'A meeting indicator in the menu bar while recording',
        ],
      },
    ],
  },
  {
    version: '0.3.2',
    date: '2026-06-29',
    groups: [
      {
        kind: 'changed',
        items: ['Upgraded speech model for more accurate transcripts', 'Updates install and restart when you choose'],
      },
      { kind: 'fixed', items: ['The update notification appears in the language you selected'] },
    ],
  },
  {
    version: '0.3.1',
    date: '2026-05-18',
    groups: [{ kind: 'fixed', items: ['The application relaunches after a downloaded update'] }],
  },
  {
    version: '0.3.0',
    date: '2026-05-08',
    groups: [
      {
        kind: 'added',
        items: [
          'French user interface',
          'The Shortcuts page to see and change your shortcuts',
          'Varostine visual refresh — new app icon, refreshed palette, primitives, and brand marks across every page',
        ],
      },
      {
        kind: 'changed',
        items: [
          'Default dictation hotkey is now `Alt+D` — a two-key press-and-hold instead of `Cmd+Alt+D`, faster and conflict-free with macOS',
        ],
      },
      {
        kind: 'fixed',
        items: [
          'Reloading the window keeps you signed in',
          'A hidden window reopens correctly',
          'Input devices are listed on a cold start',
          "Sign-in requests go through the app's own HTTP client",
        ],
      },
    ],
  },
  {
    version: '0.2.1',
    date: '2026-05-05',
    groups: [
      { kind: 'added', items: ['The Account page'] },
      {
        kind: 'fixed',
        items: ['Google sign-in completes', 'The app restarts after an automatic update', 'Update cards are drawn correctly'],
      },
    ],
  },
  {
    version: '0.2.0',
    date: '2026-05-05',
    groups: [
      { kind: 'added', items: ['Google sign-in in your default browser', 'Create an account in one click'] },
      { kind: 'changed', items: ['Authentication happens in your real browser'] },
    ],
  },
  {
    version: '0.1.1',
    date: '2026-05-05',
    groups: [
      {
        kind: 'fixed',
        items: ['The microphone permission prompt appears when needed', 'Permissions are checked again when the window regains focus'],
      },
    ],
  },
  {
    version: '0.1.0',
    date: '2026-05-04',
    groups: [
      {
        kind: 'added',
        items: [
          'The application shell and sidebar',
          'A tray icon',
          'Closing the window keeps Sorvel running in the tray',
          'Quitting during a dictation asks first',
          'Reconfigure the dictation shortcut',
          'Launch at login',
          'Auto-updater — background check on launch and every 6 h, with a sidebar card for new versions and a blocking modal for critical updates',
        ],
      },
    ],
  },
];

export type ReleaseTag = 'latest' | 'major' | 'minor' | 'patch';

function versionNumber(part: string | undefined): number {
  if (part === undefined || !/^\d+$/.test(part)) return 0;
  return Number(part);
}

/** The first release is the latest; the others are named by the part of their version that moved. */
export function releaseTag(version: string, index: number): ReleaseTag {
  if (index === 0) return 'latest';
  // A pre-release or build tail ("1.0.0-rc.1", "+build") is not part of the numbers.
  const core = version.split(/[-+]/, 1)[0] ?? '';
  const [major, minor, patch] = core.split('.').map(versionNumber);
  if (patch) return 'patch';
  if (minor) return 'minor';
  if (major) return 'major';
  return 'patch';
}

export interface TextPiece {
  text: string;
  code: boolean;
}

/** Splits at backticks; pieces at odd positions are inline code. Empty pieces are dropped. */
export function splitCode(text: string): TextPiece[] {
  return text
    .split('`')
    .map((piece, i) => ({ text: piece, code: i % 2 === 1 }))
    .filter((piece) => piece.text !== '');
}

interface CalendarDay {
  year: number;
  month: number;
  day: number;
}

/** The date's calendar day when it is a real one in the YYYY-MM-DD form, else null. */
export function parseReleaseDate(date: string): CalendarDay | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (year === 0 || month < 1 || month > 12 || day < 1) return null;
  const daysInMonth = new Date(Date.UTC(year, month, 0)).getUTCDate();
  if (day > daysInMonth) return null;
  return { year, month, day };
}

/** A long date in the UI language, the same calendar day in every time zone; anything else as written. */
export function formatReleaseDate(date: string, lang: string): string {
  const day = parseReleaseDate(date);
  if (!day) return date;
  return new Intl.DateTimeFormat(lang === 'fr' ? 'fr-FR' : 'en-US', {
    year: 'numeric',
    month: 'long',
    day: 'numeric',
    timeZone: 'UTC',
  }).format(new Date(Date.UTC(day.year, day.month - 1, day.day)));
}

/** What is wrong with a release list (empty when nothing is). */
export function releaseProblems(releases: readonly Release[]): string[] {
  const problems: string[] = [];
  const seen = new Set<string>();
  for (const release of releases) {
    if (!/^\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?$/.test(release.version)) problems.push(`${release.version}: bad version`);
    if (seen.has(release.version)) problems.push(`${release.version}: listed twice`);
    seen.add(release.version);
    if (!parseReleaseDate(release.date)) problems.push(`${release.version}: bad date ${release.date}`);
    if (release.groups.length === 0) problems.push(`${release.version}: no groups`);
    for (const group of release.groups) {
      if (!['added', 'changed', 'fixed', 'removed'].includes(group.kind)) problems.push(`${release.version}: bad kind ${group.kind}`);
      if (group.items.length === 0 || group.items.some((item) => item.trim() === ''))
        problems.push(`${release.version}: empty ${group.kind} items`);
    }
  }
  for (let i = 1; i < releases.length; i++) {
    const newer = releases[i - 1]!;
    const older = releases[i]!;
    if (parseReleaseDate(older.date) && parseReleaseDate(newer.date) && older.date > newer.date) problems.push(`${older.version} is dated after ${newer.version}`);
  }
  return problems;
}
