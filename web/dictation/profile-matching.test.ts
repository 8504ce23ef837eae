// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { APP_CATALOG, CATEGORIES, SOURCES, canMatchOn, classifySource, findAppByBundleId, findAppById } from './app-catalog';
import { FALLBACK_FOCUSED_APP, PlatformFocusedAppAdapter } from './focused-app';
import {
  ApiProfileResolverAdapter,
  NO_PROFILE_MESSAGE,
  globMatches,
  matchProfile,
  urlContainsHost,
  type ProfileRecord,
} from './profile-matching';
import type { FocusedApp } from './ports';

const target = (over: Partial<FocusedApp> = {}): FocusedApp => ({ bundleId: 'com.example.none', exeName: 'x', windowTitle: '', ...over });

let nextId = 0;
const profile = (over: Partial<ProfileRecord> = {}): ProfileRecord => {
  nextId += 1;
  return {
    id: `p${nextId}`,
    name: `Profile ${nextId}`,
    priority: 0,
    isDefault: false,
    createdAt: new Date(Date.UTC(2026, 0, 1)),
    matcher: { appIds: [], customPatterns: [] },
    cleanupEnabled: true,
    languages: ['fr'],
    promptContent: 'Formel',
    cleanupModel: null,
    ...over,
  };
};
const slackProfile = (over: Partial<ProfileRecord> = {}) => profile({ matcher: { appIds: ['slack'], customPatterns: [] }, ...over });
const inSlack = target({ bundleId: 'com.tinyspeck.slackmacgap' });

describe('catalogue', () => {
  it('holds 80 rows in catalogue order by category', () => {
    const counts = new Map<string, number>();
    for (const entry of APP_CATALOG) counts.set(entry.category, (counts.get(entry.category) ?? 0) + 1);
    expect([...counts]).toEqual([
      ['mail', 8], ['chat', 9], ['notes', 8], ['code', 14], ['ai', 10], ['tasks', 7],
      ['browser', 6], ['design', 4], ['productivity', 5], ['meeting', 4], ['social', 5],
    ]);
    expect(APP_CATALOG).toHaveLength(80);
    expect(new Set(CATEGORIES)).toEqual(new Set(counts.keys()));
    expect(CATEGORIES.indexOf('meeting')).toBeLessThan(CATEGORIES.indexOf('productivity'));
    expect(SOURCES).toEqual(['mail', 'chat', 'code', 'notes', 'ai', 'other']);
  });

  it('keeps the documented counts of featured, aliased, web-only, host-less and icon-less rows', () => {
    expect(APP_CATALOG.filter((e) => e.featured).map((e) => e.id)).toEqual([
      'gmail', 'outlook', 'slack', 'notion', 'vscode', 'cursor', 'chatgpt', 'claude', 'linear', 'figma',
    ]);
    expect(APP_CATALOG.filter((e) => e.aliases)).toHaveLength(16);
    expect(findAppById('gemini')?.aliases).toEqual(['Google Gemini', 'Bard']);
    expect(findAppById('v0')?.aliases).toContain('Vercel v0');
    expect(APP_CATALOG.filter((e) => e.bundleIds.length === 0).map((e) => e.id)).toEqual([
      'gmail', 'hey', 'fastmail', 'gemini', 'v0', 'huggingface', 'lovable', 'replit', 'jira', 'framer',
      'google-meet', 'x', 'linkedin', 'bluesky', 'threads', 'reddit',
    ]);
    expect(APP_CATALOG.filter((e) => e.urlPatterns.length === 0)).toHaveLength(38);
    expect(APP_CATALOG.filter((e) => e.iconSlug === null)).toHaveLength(25);
  });

  it('has well-formed, unique identifiers, hosts and colours', () => {
    const ids = APP_CATALOG.map((e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
    const bundleIds = APP_CATALOG.flatMap((e) => e.bundleIds);
    expect(new Set(bundleIds).size).toBe(bundleIds.length);
    const linuxIds = APP_CATALOG.flatMap((e) => e.linuxIds);
    expect(new Set(linuxIds).size).toBe(linuxIds.length);
    for (const id of linuxIds) expect(id).toBe(id.toLowerCase());
    const hosts = APP_CATALOG.flatMap((e) => e.urlPatterns);
    expect(new Set(hosts).size).toBe(hosts.length);
    for (const entry of APP_CATALOG) {
      expect(entry.id).toMatch(/^[a-z0-9]+(-[a-z0-9]+)*$/);
      expect(entry.brandColor).toMatch(/^#[0-9a-f]{6}$/i);
      expect(entry.bundleIds.length).toBeLessThanOrEqual(2);
      expect(entry.urlPatterns.length).toBeLessThanOrEqual(3);
      for (const host of entry.urlPatterns) expect(host).toMatch(/^[a-z0-9-]+(\.[a-z0-9-]+)+$/);
    }
  });

  it.each([
    ['com.microsoft.Outlook', 'mail'],
    ['com.tinyspeck.slackmacgap', 'chat'],
    ['com.microsoft.VSCode', 'code'],
    ['com.linear', 'other'],
    ['/usr/bin/foo', 'other'],
    ['C:\\Program Files\\Microsoft Office\\OUTLOOK.EXE', 'other'],
    ['unknown', 'other'],
    ['', 'other'],
    // Linux window classes.
    ['Slack', 'chat'],
    ['Code', 'code'],
    ['obsidian', 'notes'],
  ])('classifySource(%s) is %s', (bundleId, source) => {
    expect(classifySource(bundleId)).toBe(source);
  });

  it('finds rows by id and bundle id, nothing for an empty one', () => {
    expect(findAppById('notion')?.name).toBe('Notion');
    expect(findAppByBundleId('com.apple.dt.Xcode')?.id).toBe('xcode');
    expect(findAppByBundleId('')).toBeUndefined();
    expect(findAppById('no-such-app')).toBeUndefined();
  });
});

describe('canMatchOn', () => {
  it.each([
    ['slack', 'linux', true],
    ['vscode', 'linux', true],
    ['xcode', 'linux', false],
    ['gmail', 'linux', false],
    ['gmail', 'macos', true],
    ['slack', 'windows', false],
  ])('%s on %s: %s', (id, platform, can) => {
    expect(canMatchOn(findAppById(id)!, platform)).toBe(can);
  });

  it('lists Linux only for rows that carry Linux identifiers', () => {
    for (const entry of APP_CATALOG) expect(entry.platforms.includes('linux')).toBe(entry.linuxIds.length > 0);
  });
});

describe('matchProfile', () => {
  it('prefers the higher priority, then the newer profile, then list order', () => {
    const low = slackProfile({ priority: 5 });
    const high = slackProfile({ priority: 10 });
    expect(matchProfile([low, high], inSlack)).toBe(high);

    const older = slackProfile({ priority: 3, createdAt: new Date(Date.UTC(2026, 0, 1)) });
    const newer = slackProfile({ priority: 3, createdAt: '2026-02-01T00:00:00.000Z' });
    expect(matchProfile([older, newer], inSlack)).toBe(newer);

    const first = slackProfile();
    const second = slackProfile();
    expect(matchProfile([first, second], inSlack)).toBe(first);
  });

  it('lets the default take part only when nothing else matches', () => {
    const fallback = profile({ isDefault: true, priority: 100, matcher: { appIds: ['slack'], customPatterns: [] } });
    const specific = slackProfile({ priority: 1 });
    expect(matchProfile([fallback, specific], inSlack)).toBe(specific);
    expect(matchProfile([specific, fallback], target())).toBe(fallback);
    expect(matchProfile([specific], target())).toBeNull();
  });

  it.each([
    ['sub-domain of a listed host', { appIds: ['gmail'] }, { focusedUrl: 'https://a.mail.google.com/u/0' }, true],
    ['host that only ends with the same letters', { appIds: ['reddit'] }, { focusedUrl: 'https://notreddit.com' }, false],
    ['unknown catalogue id is skipped', { appIds: ['gone-app', 'slack'] }, { bundleId: 'com.tinyspeck.slackmacgap' }, true],
    ['bundle id is case-sensitive', { appIds: ['slack'] }, { bundleId: 'COM.TINYSPECK.SLACKMACGAP' }, false],
    ['an executable path never matches', { appIds: ['outlook'] }, { bundleId: 'C:\\Program Files\\Microsoft Office\\OUTLOOK.EXE' }, false],
    ['Linux window class, any case', { appIds: ['vscode'] }, { bundleId: 'Code', exeName: 'code' }, true],
    ['Linux executable name when the class is another', { appIds: ['signal'] }, { bundleId: 'Electron', exeName: 'signal-desktop' }, true],
    ['Linux class of another application', { appIds: ['slack'] }, { bundleId: 'discord', exeName: 'Discord' }, false],
    ['Windows executable name keeps no match', { appIds: ['slack'] }, { bundleId: 'C:\\Slack\\slack.exe', exeName: 'slack.exe' }, false],
    ['custom glob with scheme and star', { customPatterns: ['https://foo.com/*'] }, { focusedUrl: 'http://foo.com/a/b' }, true],
    ['custom glob without a URL', { customPatterns: ['*'] }, {}, false],
  ])('%s', (_name, matcher, over, matches) => {
    const p = profile({ matcher: { appIds: [], customPatterns: [], ...matcher } });
    const fallback = profile({ isDefault: true });
    expect(matchProfile([p, fallback], target(over))).toBe(matches ? p : fallback);
  });
});

describe('url tests', () => {
  it.each([
    ['a.b.example.com', 'example.com', true],
    ['https://example.com/path', 'example.com', true],
    ['notexample.com', 'example.com', false],
    ['http://[::1', 'gmail.com', false],
    ['http://[bad gmail.com', 'gmail.com', true],
  ])('urlContainsHost(%s, %s) is %s', (url, host, expected) => {
    expect(urlContainsHost(url, host)).toBe(expected);
  });

  it.each([
    ['https://foo.com/*', 'http://foo.com/a/b', true],
    ['https://foo.com/*', 'foo.com/', true],
    ['foo.com/a', 'https://foo.com/a', true],
    ['foo.com/a', 'https://foo.com/ab', false],
    ['a.b/*', 'axb/c', false],
    ['Foo.com/*', 'foo.com/x', false],
    ['*.example.com/*/edit', 'docs.example.com/d/123/edit', true],
    ['*.example.com/*/edit', 'docs.example.com/d/123/view', false],
    ['a*b*a', 'aba', true],
    ['ab*ba', 'aba', false],
  ])('globMatches(%s, %s) is %s', (pattern, url, expected) => {
    expect(globMatches(pattern, url)).toBe(expected);
  });

  it('stays fast on a pattern full of stars', () => {
    const started = performance.now();
    expect(globMatches(`${'a*'.repeat(30)}b`, 'a'.repeat(5000))).toBe(false);
    expect(performance.now() - started).toBeLessThan(200);
  });
});

describe('ApiProfileResolverAdapter', () => {
  it('resolves the default profile on this platform and reports its name', async () => {
    const onResolved = vi.fn();
    const fallback = profile({ isDefault: true, name: 'Défaut', cleanupModel: 'claude-opus-4-7' });
    const resolver = new ApiProfileResolverAdapter(() => [slackProfile(), fallback], onResolved);
    const focused = await new PlatformFocusedAppAdapter(async <T,>() =>
      ({ bundleId: 'C:\\Program Files\\Slack\\slack.exe', exeName: 'slack.exe', windowTitle: 'Slack', focusedUrl: null }) as T,
    ).getFocusedApp(new AbortController().signal);
    expect(await resolver.resolve(focused, new AbortController().signal)).toEqual({
      id: fallback.id,
      cleanupEnabled: true,
      languages: ['fr'],
      promptContent: 'Formel',
      cleanupModel: 'claude-opus-4-7',
    });
    expect(onResolved).toHaveBeenCalledWith('Défaut');
  });

  it('fails when the user has no profile that applies', async () => {
    const resolver = new ApiProfileResolverAdapter(() => [slackProfile()]);
    await expect(resolver.resolve(target(), new AbortController().signal)).rejects.toThrow(NO_PROFILE_MESSAGE);
    expect(NO_PROFILE_MESSAGE).toBe('ApiProfileResolverAdapter: no profile resolved (user has no Default — UC-007 violated)');
  });

  it('fails at once when aborted', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(new ApiProfileResolverAdapter(() => [profile({ isDefault: true })]).resolve(target(), controller.signal)).rejects.toThrow(
      'Profile resolution aborted',
    );
  });
});

describe('PlatformFocusedAppAdapter', () => {
  const adapterAnswering = (answer: () => Promise<unknown>) => {
    const calls: string[] = [];
    const adapter = new PlatformFocusedAppAdapter(<T,>(cmd: string) => {
      calls.push(cmd);
      return answer() as Promise<T>;
    });
    return { adapter, calls };
  };

  it.each([
    ['a null answer', () => Promise.resolve(null)],
    ['a failing command', () => Promise.reject(new Error('platform_get_focused_app failed: no display'))],
  ])('falls back on %s', async (_name, answer) => {
    const { adapter, calls } = adapterAnswering(answer);
    const app = await adapter.getFocusedApp(new AbortController().signal);
    expect(app).toEqual(FALLBACK_FOCUSED_APP);
    expect(app).not.toHaveProperty('focusedUrl');
    expect(calls).toEqual(['platform_get_focused_app']);
  });

  it('drops a null address and keeps a real one', async () => {
    const base = { bundleId: '/usr/bin/gedit', exeName: 'gedit', windowTitle: 'notes.txt' };
    const none = await adapterAnswering(async () => ({ ...base, focusedUrl: null })).adapter.getFocusedApp(new AbortController().signal);
    expect(none).toEqual(base);
    expect(none).not.toHaveProperty('focusedUrl');
    const some = await adapterAnswering(async () => ({ ...base, focusedUrl: 'https://x.com' })).adapter.getFocusedApp(new AbortController().signal);
    expect(some.focusedUrl).toBe('https://x.com');
  });

  it('fails when aborted before or during the query', async () => {
    const before = new AbortController();
    before.abort();
    const { adapter, calls } = adapterAnswering(async () => null);
    await expect(adapter.getFocusedApp(before.signal)).rejects.toThrow('Focused app resolution aborted');
    expect(calls).toEqual([]);

    const during = new AbortController();
    const slow = adapterAnswering(
      () =>
        new Promise((resolve) => {
          during.abort();
          resolve(null);
        }),
    );
    await expect(slow.adapter.getFocusedApp(during.signal)).rejects.toThrow('Focused app resolution aborted');
  });
});
