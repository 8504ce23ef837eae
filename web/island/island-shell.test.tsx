import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { COPY, registerCopy } from '@/i18n';
import { ISLAND_COPY } from '@/i18n/copy/island';
import { formatHistoryTime, loadRecentIslandHistory, type SessionsClient } from './island-history';
import { INITIAL_ISLAND_STATE, toIslandView, type IslandPresentation, type IslandView } from './island-model';
import { IslandShell, wheelDirection, type IslandShellProps } from './island-shell';

beforeEach(() => {
  // jsdom has no canvas; the waveform then draws nothing.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});

registerCopy({ island: ISLAND_COPY });
const copy = COPY.en.island;
const viewOf = (presentation: IslandPresentation): IslandView => toIslandView({ ...INITIAL_ISLAND_STATE, presentation });
const items = [
  { id: 'a', text: 'Ship it\ntoday', startedAtMs: new Date(2026, 0, 5, 13, 7).getTime() },
  { id: 'b', text: 'Second', startedAtMs: new Date(2026, 0, 5, 9, 5).getTime() },
];

function renderShell(view: IslandView, extra: Partial<IslandShellProps> = {}) {
  const props: IslandShellProps = {
    view,
    copy,
    lang: 'en',
    level: { current: { rms: 0, peak: 0 } },
    badgeShown: false,
    onRecover: vi.fn(),
    onPointerEnter: vi.fn(),
    onPointerLeave: vi.fn(),
    onCopyHistory: vi.fn(),
    onMoveHistory: vi.fn(),
    onRestart: vi.fn(),
    ...extra,
  };
  const utils = render(<IslandShell {...props} />);
  return { ...utils, props, surface: () => screen.getByTestId('island-surface') };
}

describe('the banners', () => {
  it.each([
    [{ kind: 'hidden' }, ''],
    [{ kind: 'dictating', phase: 'recording', profileName: 'Slack' }, 'DICTATION·Slack'],
    [{ kind: 'dictating', phase: 'preparing', profileName: '' }, 'DICTATION'],
    [{ kind: 'processing', phase: 'finalizing' }, 'TRANSCRIBING'],
    [{ kind: 'processing', phase: 'refining' }, 'AI REFINEMENT'],
    [{ kind: 'success', wordCount: 1, expiresAtMs: 0 }, 'INSERTED·1 WORD'],
    [{ kind: 'success', wordCount: 2, expiresAtMs: 0 }, 'INSERTED·2 WORDS'],
    [{ kind: 'recoverable', finalText: 'x', wordCount: 1, occurredAtMs: 1, copying: false }, 'INSERTION FAILEDRECOVER'],
    [{ kind: 'recoverable', finalText: 'x', wordCount: 1, occurredAtMs: 1, copying: true }, 'INSERTION FAILEDCOPYING…'],
    [{ kind: 'copied', origin: 'recovery', expiresAtMs: 0 }, 'COPIED·PASTE IT WHEREVER YOU WANT'],
    [{ kind: 'stt-blocked', reason: 'no_credit', expiresAtMs: 0 }, 'SONIOX CREDIT EXHAUSTED'],
    [{ kind: 'history', requestId: 1, status: 'loading', items: [], index: 0, copying: false }, 'LATEST·LOADING'],
    [{ kind: 'history', requestId: 1, status: 'empty', items: [], index: 0, copying: false }, 'LATEST·NO DICTATIONS'],
    [{ kind: 'history', requestId: 1, status: 'error', items: [], index: 0, copying: false }, 'LATEST·HISTORY UNAVAILABLE'],
    [{ kind: 'history', requestId: 1, status: 'ready', items, index: 0, copying: false }, 'LATEST·“Ship it today”13:071/2'],
  ] as Array<[IslandPresentation, string]>)('%o reads "%s"', (presentation, text) => {
    const { surface } = renderShell(viewOf(presentation));
    expect(surface()).toHaveAttribute('data-state', presentation.kind);
    expect(surface().textContent).toBe(text);
  });

  it('hides the hidden pill from assistive technology only', () => {
    const { surface, rerender, props } = renderShell(viewOf({ kind: 'hidden' }));
    expect(surface()).toHaveAttribute('aria-hidden', 'true');
    rerender(<IslandShell {...props} view={viewOf({ kind: 'processing', phase: 'inserting' })} />);
    expect(surface()).not.toHaveAttribute('aria-hidden');
    expect(surface()).toHaveAttribute('aria-live', 'polite');
  });

  it('draws a new pill on each reveal but keeps it from one banner to the next', () => {
    const { surface, rerender, props } = renderShell(viewOf({ kind: 'hidden' }));
    const hidden = surface();
    rerender(<IslandShell {...props} view={viewOf({ kind: 'dictating', phase: 'recording', profileName: null })} />);
    const dictating = surface();
    expect(dictating).not.toBe(hidden);
    rerender(<IslandShell {...props} view={viewOf({ kind: 'processing', phase: 'refining' })} />);
    expect(surface()).toBe(dictating);
  });

  it('shows the badge only when asked and restarts on a click', () => {
    const view = viewOf({ kind: 'dictating', phase: 'recording', profileName: null });
    const { props, rerender } = renderShell(view);
    expect(screen.queryByTestId('island-update-restart')).toBeNull();
    rerender(<IslandShell {...props} badgeShown />);
    fireEvent.click(screen.getByRole('button', { name: copy.update.restartAria }));
    expect(props.onRestart).toHaveBeenCalledOnce();
  });

  it('recovers on a click, and not while the copy runs', () => {
    const presentation: IslandPresentation = { kind: 'recoverable', finalText: 'x', wordCount: 1, occurredAtMs: 1, copying: false };
    const { props, rerender } = renderShell(viewOf(presentation));
    fireEvent.click(screen.getByRole('button', { name: copy.recovery.recoverAria }));
    rerender(<IslandShell {...props} view={viewOf({ ...presentation, copying: true })} />);
    expect(screen.getByRole('button', { name: copy.recovery.recoverAria })).toBeDisabled();
    expect(props.onRecover).toHaveBeenCalledOnce();
  });

  it('renders backend text as text', () => {
    const evil = [{ id: 'x', text: '<img src=x onerror=alert(1)>', startedAtMs: 0 }];
    renderShell(viewOf({ kind: 'history', requestId: 1, status: 'ready', items: evil, index: 0, copying: false }));
    expect(document.querySelector('img')).toBeNull();
    expect(screen.getByRole('button', { name: /^Copy this dictation: <img/ })).toBeInTheDocument();
  });
});

describe('the history strip', () => {
  const ready = viewOf({ kind: 'history', requestId: 1, status: 'ready', items, index: 0, copying: false });

  it('copies on a click, labelled with its preview', () => {
    const { props } = renderShell(ready);
    fireEvent.click(screen.getByRole('button', { name: 'Copy this dictation: Ship it today' }));
    expect(props.onCopyHistory).toHaveBeenCalledOnce();
  });

  it.each([
    [0, 10, 1],
    [0, -10, -1],
    [-5, 3, -1],
    [5, -5, -1],
    [0, 0, 0],
  ])('a wheel of (%d, %d) moves by %d and keeps the page from scrolling', (deltaX, deltaY, direction) => {
    const { props } = renderShell(ready);
    const event = new WheelEvent('wheel', { deltaX, deltaY, bubbles: true, cancelable: true });
    screen.getByTestId('island-history').dispatchEvent(event);
    expect(wheelDirection(deltaX, deltaY)).toBe(direction);
    if (direction === 0) {
      expect(props.onMoveHistory).not.toHaveBeenCalled();
      expect(event.defaultPrevented).toBe(false);
    } else {
      expect(props.onMoveHistory).toHaveBeenCalledWith(direction);
      expect(event.defaultPrevented).toBe(true);
    }
  });
});

describe('recent history', () => {
  it('drops dictations without a text and keeps the rest in order', async () => {
    const query = vi.fn().mockResolvedValue({
      items: [
        { id: 'n', finalText: '   ', startedAt: new Date(30) },
        { id: 'm', finalText: 'Hello there', startedAt: new Date(20) },
        { id: 'o', startedAt: new Date(15) },
        { id: 'p', finalText: 'Older', startedAt: new Date(10) },
      ],
    });
    const client: SessionsClient = { dictation: { listSessions: { query } } };
    expect(await loadRecentIslandHistory(client)).toEqual([
      { id: 'm', text: 'Hello there', startedAtMs: 20 },
      { id: 'p', text: 'Older', startedAtMs: 10 },
    ]);
    expect(query).toHaveBeenCalledWith({ limit: 3 });
  });

  it.each([
    [9, 5, 'en', '09:05'],
    [9, 5, 'fr', '09:05'],
    [0, 0, 'en', '00:00'],
    [13, 7, 'en', '13:07'],
    [23, 59, 'fr', '23:59'],
  ] as const)('%d:%d in %s reads %s', (h, m, lang, expected) => {
    expect(formatHistoryTime(new Date(2026, 0, 5, h, m).getTime(), lang)).toBe(expected);
  });
});
