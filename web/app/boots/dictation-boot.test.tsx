import { render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: string[] = [];
let userId: string | null = null;

vi.mock('@/dictation/dictation-runtime', () => ({
  startDictationRuntime: vi.fn(async (id: string) => {
    calls.push(`start ${id}`);
    if (id === 'broken') throw new Error('no shortcut');
  }),
  stopDictationRuntime: vi.fn(async () => {
    calls.push('stop');
  }),
}));
vi.mock('@/app/auth/use-auth', () => ({
  useSession: () => ({ data: userId ? { user: { id: userId } } : null, isPending: false, error: null }),
}));
vi.mock('@/shell/core', () => ({ isDesktopShell: () => true }));

import { DictationBoot } from './dictation-boot';

describe('DictationBoot', () => {
  beforeEach(() => {
    calls.length = 0;
    userId = null;
  });

  it('follows the signed-in user: a change stops the old runtime before starting the new one', () => {
    const view = render(<DictationBoot />);
    expect(calls).toEqual([]);
    userId = 'A';
    view.rerender(<DictationBoot />);
    userId = 'B';
    view.rerender(<DictationBoot />);
    userId = null;
    view.rerender(<DictationBoot />);
    expect(calls).toEqual(['start A', 'stop', 'start B', 'stop']);
  });

  it('a failed start does not escape as an unhandled rejection', async () => {
    userId = 'broken';
    const view = render(<DictationBoot />);
    await Promise.resolve();
    view.unmount();
    expect(calls).toEqual(['start broken', 'stop']);
  });
});
