// Application logos: the brand mark when the icon set has the app's slug,
// else the initial; the tile is named after the app either way.
import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { findAppById } from '@/dictation/app-catalog';
import { AppLogo } from './profiles-page';

describe('AppLogo', () => {
  it.each([
    ['gmail', true],
    ['figma', true],
    ['slack', false],
    ['spark', false],
  ])('%s: mark %s', (id, hasMark) => {
    const app = findAppById(id)!;
    render(<AppLogo app={app} />);
    const tile = screen.getByRole('img', { name: app.name });
    const path = tile.querySelector('path');
    if (hasMark) {
      expect(path?.getAttribute('d')).toMatch(/^M/);
      expect(tile.textContent).toBe('');
    } else {
      expect(path).toBeNull();
      expect(tile.textContent).toBe(app.name[0].toUpperCase());
    }
  });
});
