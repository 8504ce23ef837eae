import { afterEach, describe, expect, it } from 'vitest';
import { formatReleaseDate, parseReleaseDate, releaseProblems, RELEASES, releaseTag, splitCode, type Release } from './releases';

const originalTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTz;
});

describe('RELEASES', () => {
  it('is a valid list: versions, real dates, newest first, no empty group', () => {
    expect(releaseProblems(RELEASES)).toEqual([]);
  });

  it('keeps the quoted items word for word', () => {
    const items = (version: string, kind: string) => RELEASES.find((r) => r.version === version)?.groups.find((g) => g.kind === kind)?.items;
    expect(items('0.8.1', 'fixed')).toContain(
      'Dictation and meeting capture silently produced no text in v0.8.0 — every transcription now completes again',
    );
    expect(items('0.6.0', 'added')).toContain('Use Sorvel for dictation on Windows 10 and 11, with automatic updates and Windows-native shortcuts');
    expect(items('0.6.1', 'fixed')).toContain('Download and install Windows updates from published releases');
    expect(items('0.3.0', 'added')).toContain(
      'Varostine visual refresh — new app icon, refreshed palette, primitives, and brand marks across every page',
    );
    expect(items('0.3.0', 'changed')).toContain(
      'Default dictation hotkey is now `Alt+D` — a two-key press-and-hold instead of `Cmd+Alt+D`, faster and conflict-free with macOS',
    );
    expect(items('0.1.0', 'added')).toContain(
      'Auto-updater — background check on launch and every 6 h, with a sidebar card for new versions and a blocking modal for critical updates',
    );
  });

  it('the check catches bad dates, versions and order', () => {
    const release = (version: string, date: string): Release => ({ version, date, groups: [{ kind: 'fixed', items: ['x'] }] });
    const problems = releaseProblems([
      release('0.3.0', '2026-00-04'),
      release('0.2.0', '2026-13-01'),
      release('0.1.9', '2026-02-30'),
      release('0.1.8', '2026-5-4'),
      release('0.1.7', 'abcd-ef-gh'),
      release('v1', '2026-01-01'),
      release('0.1.0', '2027-01-01'),
    ]);
    expect(problems).toEqual([
      '0.3.0: bad date 2026-00-04',
      '0.2.0: bad date 2026-13-01',
      '0.1.9: bad date 2026-02-30',
      '0.1.8: bad date 2026-5-4',
      '0.1.7: bad date abcd-ef-gh',
      'v1: bad version',
      '0.1.0 is dated after v1',
    ]);
  });
});

describe('release tags', () => {
  it.each([
    ['0.8.1', 0, 'latest'],
    ['0.8.0', 1, 'minor'],
    ['0.7.1', 1, 'patch'],
    ['0.1.0', 1, 'minor'],
    ['1.0.0', 1, 'major'],
    ['0.0.0', 1, 'patch'],
    ['2', 1, 'major'],
    ['1.0.0-rc.1', 1, 'major'],
    ['1.2.0-beta.3', 1, 'minor'],
    ['1.0.0+build.5', 1, 'major'],
  ])('%s at %d → %s', (version, index, tag) => {
    expect(releaseTag(version, index)).toBe(tag);
  });
});

describe('release dates', () => {
  it.each(['America/Los_Angeles', 'Pacific/Kiritimati', 'UTC'])('the same calendar day in %s', (tz) => {
    process.env.TZ = tz;
    expect(formatReleaseDate('2026-05-04', 'en')).toBe('May 4, 2026');
    expect(formatReleaseDate('2026-05-04', 'fr')).toBe('4 mai 2026');
    expect(formatReleaseDate('2026-08-12', 'fr')).toBe('12 août 2026');
  });

  it.each(['2026-00-04', '2026-05-00', '0000-05-04', '2026-ab-04', '2026-02-30', '', '2026-05'])('%j is shown as written', (date) => {
    expect(() => formatReleaseDate(date, 'en')).not.toThrow();
    expect(formatReleaseDate(date, 'en')).toBe(date);
  });

  it('leap days are real days', () => {
    expect(parseReleaseDate('2028-02-29')).toEqual({ year: 2028, month: 2, day: 29 });
    expect(parseReleaseDate('2026-02-29')).toBeNull();
  });
});

describe('inline code', () => {
  it.each([
    ['plain text', [{ text: 'plain text', code: false }]],
    ['press `Alt+D` now', [{ text: 'press ', code: false }, { text: 'Alt+D', code: true }, { text: ' now', code: false }]],
    [
      '`a` or `b`',
      [
        { text: 'a', code: true },
        { text: ' or ', code: false },
        { text: 'b', code: true },
      ],
    ],
    ['an odd ` backtick', [{ text: 'an odd ', code: false }, { text: ' backtick', code: true }]],
    ['``', []],
  ])('%j', (text, pieces) => {
    expect(splitCode(text)).toEqual(pieces);
  });
});
