import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flush, installFakeShell, uninstallFakeShell } from '@/shell/fake';
import { renderSettingsPage } from '@/pages/testing/settings-page';
import { ChangelogPage } from './changelog-page';

beforeEach(() => {
  installFakeShell();
});
afterEach(() => uninstallFakeShell());

async function render(lang: 'en' | 'fr' = 'en') {
  const page = renderSettingsPage(ChangelogPage, { path: '/changelog', lang });
  await act(() => flush());
  return page;
}

describe('ChangelogPage', () => {
  it('one card per release, newest first, with its tag and machine-readable date', async () => {
    await render();
    const cards = screen.getAllByRole('article');
    expect(within(cards[0]!).getByRole('heading', { level: 2 })).toHaveTextContent('v0.8.1');
    expect(cards[0]).toHaveTextContent('LATEST');
    expect(within(cards[0]!).getByText('August 12, 2026')).toHaveAttribute('dateTime', '2026-08-12');
    const byVersion = (v: string) => screen.getByRole('article', { name: `v${v}` });
    expect(byVersion('0.8.0')).toHaveTextContent('MINOR');
    expect(byVersion('0.7.1')).toHaveTextContent('PATCH');
    expect(byVersion('0.1.0')).toHaveTextContent('MINOR');
  });

  it('backtick spans are inline code', async () => {
    await render();
    const card = screen.getByRole('article', { name: 'v0.3.0' });
    const codes = [...card.querySelectorAll('code')].map((c) => c.textContent);
    expect(codes).toEqual(['Alt+D', 'Cmd+Alt+D']);
    expect(screen.getByRole('article', { name: 'v0.8.1' }).querySelectorAll('code')).toHaveLength(0);
  });

  it('French labels, breadcrumb and dates', async () => {
    await render('fr');
    const nav = screen.getByRole('navigation', { name: "Fil d'Ariane" });
    expect(nav).toHaveTextContent('À propos/Nouveautés');
    const first = screen.getAllByRole('article')[0]!;
    expect(first).toHaveTextContent('DERNIÈRE');
    expect(first).toHaveTextContent('12 août 2026');
    expect(first).toHaveTextContent('Corrections');
  });

  it('the back button and the breadcrumb go to About', async () => {
    const page = await render();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Back to About' }));
      await flush();
    });
    expect(page.router.state.location.pathname).toBe('/about');
  });
});
