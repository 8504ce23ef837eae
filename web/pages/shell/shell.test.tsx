import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider } from '@tanstack/react-router';
import { afterEach, describe, expect, it } from 'vitest';
import { initializePlatform, resetPlatformForTests } from '@/app/desktop-platform';
import { I18nProvider, useI18n } from '@/i18n';
import { flush, installFakeShell, uninstallFakeShell } from '@/shell/fake';
import { Shell } from './app-shell';
import { isEntryActive } from './sidebar';

function LangButton() {
  const { toggle } = useI18n();
  return <button onClick={toggle}>switch language</button>;
}

async function mount(path: string, platform = 'linux') {
  installFakeShell({ platform });
  initializePlatform();
  const root = createRootRoute({
    component: () => (
      <Shell>
        <Outlet />
      </Shell>
    ),
  });
  const paths = ['/', '/history', '/history/$id', '/history-old', '/onboarding/welcome', '/general', '/account', '/api-keys'];
  const router = createRouter({
    routeTree: root.addChildren(paths.map((p) => createRoute({ getParentRoute: () => root, path: p, component: () => <p>page {p}</p> }))),
    history: createMemoryHistory({ initialEntries: [path] }),
  });
  render(
    <I18nProvider>
      <LangButton />
      <RouterProvider router={router} />
    </I18nProvider>,
  );
  await act(() => flush(5));
  return router;
}

function sidebar() {
  return document.querySelector<HTMLElement>('[data-slot="sidebar"]');
}

function entriesOf(section: string) {
  const el = sidebar()!.querySelector<HTMLElement>(`[data-section="${section}"]`)!;
  return within(el).getAllByRole('link').map((a) => a.textContent);
}

afterEach(() => {
  uninstallFakeShell();
  resetPlatformForTests();
  localStorage.clear();
});

describe('active entry rule', () => {
  it.each([
    ['/history', '/history', true],
    ['/history', '/history/x', true],
    ['/history', '/history/', true],
    ['/history', '/history-old', false],
    ['/history', '/historyx', false],
    ['/account', '/api-keys', false],
    ['/api-keys', '/account', false],
    ['/general', '/', false],
  ])('%s on %s → %s', (entry, current, active) => {
    expect(isEntryActive(entry, current)).toBe(active);
  });

  it.each([
    ['/history/x', 'Dictations'],
    ['/history-old', null],
    ['/api-keys', 'API keys'],
  ])('rendered on %s, the active entry is %s', async (path, label) => {
    localStorage.setItem('sorvel:lang', 'en');
    await mount(path);
    const active = sidebar()!.querySelectorAll('[data-active]');
    expect([...active].map((a) => a.textContent)).toEqual(label ? [label] : []);
  });
});

describe('window shell', () => {
  it.each(['/', '/onboarding/welcome'])('%s shows the page alone', async (path) => {
    await mount(path);
    expect(screen.getByText(`page ${path}`)).toBeInTheDocument();
    expect(sidebar()).toBeNull();
    expect(document.querySelector('[data-slot="window-strip"]')).toBeNull();
  });

  it('other paths get the strip, the sidebar and the page area', async () => {
    await mount('/general');
    expect(sidebar()).not.toBeNull();
    expect(document.querySelector('[data-slot="window-strip"]')).not.toBeNull();
    expect(within(document.querySelector<HTMLElement>('[data-slot="page-area"]')!).getByText('page /general')).toBeInTheDocument();
  });

  it('off macOS the sections hold no macOS-only entry', async () => {
    localStorage.setItem('sorvel:lang', 'en');
    await mount('/history');
    expect(entriesOf('app')).toEqual(['Dictations']);
    expect(entriesOf('customization')).toEqual(['Profiles', 'Snippets', 'Dictionary']);
    expect(entriesOf('system')).toEqual(['General', 'Account', 'API keys', 'Shortcuts', 'About', 'Changelog']);
    const hrefs = [...sidebar()!.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    for (const mac of ['/meetings', '/transcripts', '/calendars']) expect(hrefs).not.toContain(mac);
  });

  it('on macOS the meetings, transcripts and calendars entries are there', async () => {
    await mount('/history', 'macos');
    const hrefs = [...sidebar()!.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    for (const mac of ['/meetings', '/transcripts', '/calendars']) expect(hrefs).toContain(mac);
  });

  it('switching the language relabels the sidebar in place; the brand labels stay', async () => {
    localStorage.setItem('sorvel:lang', 'en');
    await mount('/general');
    const nav = sidebar();
    const page = screen.getByText('page /general');
    expect(within(nav!).getByText('Customization')).toBeInTheDocument();
    fireEvent.click(screen.getByText('switch language'));
    await act(() => flush());
    expect(within(nav!).getByText('Personnalisation')).toBeInTheDocument();
    expect(within(nav!).getByText('Général').closest('a')).toHaveAttribute('data-active');
    expect(sidebar()).toBe(nav);
    expect(screen.getByText('page /general')).toBe(page);
    expect(within(nav!).getByRole('img', { name: 'Sorvel' })).toBeInTheDocument();
    expect(within(nav!).getByRole('img', { name: 'Sorvel monogram' })).toBeInTheDocument();
  });

  it('a press on the strip asks the host to move the window; a press on a link does not', async () => {
    const shell = installFakeShell();
    initializePlatform();
    const root = createRootRoute({ component: () => <Shell><Outlet /></Shell> });
    const router = createRouter({
      routeTree: root.addChildren([createRoute({ getParentRoute: () => root, path: '/general', component: () => <p>page</p> })]),
      history: createMemoryHistory({ initialEntries: ['/general'] }),
    });
    render(<I18nProvider><RouterProvider router={router} /></I18nProvider>);
    await act(() => flush(5));
    shell.handle('window|start_dragging', () => null);
    fireEvent.mouseDown(document.querySelector('[data-slot="window-strip"]')!, { button: 0, detail: 1 });
    fireEvent.mouseDown(document.querySelector('[data-slot="window-strip"]')!, { button: 2, detail: 1 });
    fireEvent.mouseDown(sidebar()!.querySelector('a')!, { button: 0, detail: 1 });
    await act(() => flush());
    expect(shell.calls.filter((c) => c.cmd === 'window|start_dragging')).toHaveLength(1);
  });
});

describe('brand marks', () => {
  it.each([
    ['dark', '#15151a', '#f1ead8'],
    ['light', '#f1ead8', '#15151a'],
  ] as const)('the %s app icon: its label names the theme, the mark in the ink on the paper', async (theme, paper, ink) => {
    const { AppIcon } = await import('./brand-marks');
    render(<AppIcon theme={theme} />);
    const icon = screen.getByRole('img', { name: `Sorvel app icon ${theme}` });
    expect(icon.getAttribute('viewBox')).toBe('0 0 512 512');
    expect(icon.querySelector('rect')).toHaveAttribute('fill', paper);
    expect(icon.querySelector('path')).toHaveAttribute('fill', ink);
  });

  it('the marks take the text colour and keep their boxes', async () => {
    const { GeometricWordmark, Monogram } = await import('./brand-marks');
    render(
      <p style={{ color: 'rgb(1, 2, 3)' }}>
        <GeometricWordmark />
        <Monogram />
      </p>,
    );
    expect(screen.getByRole('img', { name: 'Sorvel' }).getAttribute('viewBox')).toBe('0 0 605 140');
    const monogram = screen.getByRole('img', { name: 'Sorvel monogram' });
    expect(monogram.getAttribute('viewBox')).toBe('0 0 309 160');
    expect(monogram.querySelectorAll('path')).toHaveLength(1);
    expect(monogram.querySelector('path')).toHaveAttribute('fill-rule', 'evenodd');
    expect(monogram.querySelector('path')).toHaveAttribute('fill', 'currentColor');
  });
});
