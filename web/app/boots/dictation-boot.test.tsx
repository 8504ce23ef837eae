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

  it('follows the signed-in user: a change stops the old runtime before starting the new one', async () => {
    const view = render(<DictationBoot />);
    expect(calls).toEqual([]);
    userId = 'A';
    view.rerender(<DictationBoot />);
    userId = 'B';
    view.rerender(<DictationBoot />);
    userId = null;
    view.rerender(<DictationBoot />);
    await vi.waitFor(() => expect(calls).toEqual(['start A', 'stop', 'start B', 'stop']));
  });

  it('a failed start does not escape as an unhandled rejection', async () => {
    userId = 'broken';
    const view = render(<DictationBoot />);
    await vi.waitFor(() => expect(calls).toEqual(['start broken']));
    view.unmount();
    await vi.waitFor(() => expect(calls).toEqual(['start broken', 'stop']));
  });

  it('loads the runtime only once someone is signed in', async () => {
    let runtimeLoads = 0;
    vi.resetModules();
    vi.doMock('@/dictation/dictation-runtime', () => {
      runtimeLoads += 1;
      return {
        startDictationRuntime: async (id: string) => void calls.push(`start ${id}`),
        stopDictationRuntime: async () => void calls.push('stop'),
      };
    });
    const fresh = await import('./dictation-boot');
    const view = render(<fresh.DictationBoot />);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(runtimeLoads).toBe(0);
    userId = 'A';
    view.rerender(<fresh.DictationBoot />);
    await vi.waitFor(() => expect(calls).toEqual(['start A']));
    expect(runtimeLoads).toBe(1);
    view.unmount();
  });
});
