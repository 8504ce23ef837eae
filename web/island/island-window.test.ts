import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FAKE_SCREEN, flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import {
  clampInteractiveRegion,
  createClickThrough,
  createShapeSender,
  hideIslandWindow,
  islandPlacement,
  readIslandPointer,
  selectIslandScreen,
  showIslandWindow,
  useIslandInteraction,
  useIslandShape,
  type InteractiveRegion,
  type ScreenFrame,
  type ScreenInfo,
} from './island-window';
import { HostError } from '@/shell/host-error';

afterEach(() => uninstallFakeShell());

const screen = (frame: Partial<ScreenFrame> & { x: number }, extra: Partial<ScreenInfo> = {}): ScreenInfo => ({
  ...FAKE_SCREEN,
  isActive: false,
  frame: { y: 0, width: 1920, height: 1040, ...frame },
  ...extra,
});

describe('selectIslandScreen', () => {
  const left = screen({ x: 0 }, { name: 'left' });
  const right = screen({ x: 1920 }, { name: 'right' });
  const builtIn = screen({ x: 3840 }, { name: 'built-in', isBuiltIn: true });
  const broken = screen({ x: 0, width: 0, height: 0 }, { name: 'broken' });

  it.each([
    ['the active screen wins over the cursor', [left, { ...right, isActive: true }], { x: 10, y: 10 }, 'right'],
    ['with none active, the screen under the cursor', [left, right], { x: 2000, y: 10 }, 'right'],
    ['a cursor on the right edge belongs to the screen to its right', [left, right], { x: 1920, y: 0 }, 'right'],
    ['a cursor on the last pixel is still inside', [left, right], { x: 1919, y: 1039 }, 'left'],
    ['a built-in screen beats the first', [left, builtIn], { x: -5, y: -5 }, 'built-in'],
    ['else the first screen', [left, right], { x: 9000, y: 0 }, 'left'],
    ['a zero frame is never chosen, even when active', [{ ...broken, isActive: true }, right], { x: 0, y: 0 }, 'right'],
    ['a zero frame under the cursor is skipped', [broken, right], { x: 0, y: 0 }, 'right'],
    ['no screens', [], { x: 0, y: 0 }, null],
    ['only broken screens', [broken], { x: 0, y: 0 }, null],
  ] as const)('%s', (_name, screens, cursor, expected) => {
    expect(selectIslandScreen(screens, cursor)?.name ?? null).toBe(expected);
  });
});

describe('islandPlacement', () => {
  it.each([
    [{ x: 0, y: 0, width: 1920, height: 1040 }, 640, { x: 1120, y: 0 }],
    [{ x: 1920, y: 0, width: 2560, height: 1440 }, 640, { x: 3520, y: 0 }],
    [{ x: 0, y: 32, width: 1920, height: 1048 }, 641, { x: 1120, y: 32 }],
    [{ x: 0, y: 0, width: 2, height: 2 }, 4, { x: 0, y: 0 }],
    [{ x: -1920, y: 0, width: 1920, height: 1080 }, 640, { x: -800, y: 0 }],
  ])('frame %o, window %d wide → %o', (frame, width, expected) => {
    expect(islandPlacement(frame, width)).toEqual(expected);
    expect(Object.is(islandPlacement(frame, width).x, -0)).toBe(false);
  });
});

describe('showing and hiding the island window', () => {
  function host(): FakeShell {
    return installFakeShell().install('island');
  }

  it('places the window on the chosen screen, pins it, then shows it', async () => {
    const shell = host();
    shell.handle('island_metrics', () => [screen({ x: 0 }), screen({ x: 1920, width: 2560 }, { isActive: true })]);
    await showIslandWindow();
    const order = shell.calls.map((c) => c.cmd).filter((c) => ['window|set_position', 'island_pin_to_screen_top', 'window|show'].includes(c));
    expect(order).toEqual(['window|set_position', 'island_pin_to_screen_top', 'window|show']);
    expect(shell.callsOf('window|set_position')[0]).toMatchObject({ label: 'island', x: 3520, y: 0 });
    expect(shell.callsOf('island_pin_to_screen_top')).toEqual([{ topOffset: 0 }]);
    expect(shell.windowState.get('island')?.visible).toBe(true);
  });

  it('with no screens it does not move the window but still shows it', async () => {
    const shell = host();
    shell.handle('island_metrics', () => []);
    await showIslandWindow();
    expect(shell.callsOf('window|set_position')).toEqual([]);
    expect(shell.windowState.get('island')?.visible).toBe(true);
  });

  it('a failing metrics query fails the show and leaves the window hidden', async () => {
    const shell = host();
    shell.fail('island_metrics', 'monitor list unavailable');
    await expect(showIslandWindow()).rejects.toEqual(new HostError('monitor list unavailable'));
    expect(shell.callsOf('window|show')).toEqual([]);
  });

  it('hiding turns click-through on before the window goes', async () => {
    const shell = host();
    await hideIslandWindow();
    const order = shell.calls.map((c) => c.cmd).filter((c) => c === 'window|set_ignore_cursor_events' || c === 'window|hide');
    expect(order).toEqual(['window|set_ignore_cursor_events', 'window|hide']);
    expect(shell.callsOf('window|set_ignore_cursor_events')[0]).toMatchObject({ ignore: true });
    expect(shell.windowState.get('island')?.interactiveRegion).toBeNull();
  });
});

describe('click-through tracking', () => {
  function tracker(shell: FakeShell, { shapesInput = false } = {}) {
    const ticks: Array<() => void> = [];
    const ct = createClickThrough({
      regionShapesInput: () => shapesInput,
      setIgnore: (ignore) => shell.window('island').invoke('window|set_ignore_cursor_events', { label: 'island', ignore }),
      setRegion: (region) => shell.window('island').invoke('window|set_interactive_region', { label: 'island', region }),
      readPointer: readIslandPointer,
      every: (_ms, fn) => {
        ticks.push(fn);
        return () => ticks.splice(ticks.indexOf(fn), 1);
      },
    });
    const sent = () => shell.callsOf('window|set_ignore_cursor_events').map((a) => a.ignore);
    const regions = () => shell.callsOf('window|set_interactive_region').map((a) => a.region);
    const shape = () => shell.windowState.get('island')?.interactiveRegion;
    const tick = () => ticks.forEach((fn) => fn());
    return { ct, sent, regions, shape, tick, ticks };
  }

  it('scales the region by the window scale and decides by the cursor', async () => {
    const shell = installFakeShell().install('island');
    shell.handle('window|outer_position', () => ({ x: 1000, y: 0 }));
    shell.handle('window|scale_factor', () => 1.5);
    let cursor = { x: 1160, y: 10 };
    shell.handle('window|cursor_position', () => cursor);
    const { ct, sent, tick } = tracker(shell);

    ct.setRegion({ x: 100, y: 0, width: 200, height: 36 });
    await flush();
    expect(sent()).toEqual([false]);
    cursor = { x: 1460, y: 10 };
    tick();
    await flush();
    expect(sent()).toEqual([false, true]);
    tick();
    await flush();
    expect(sent()).toEqual([false, true]);
  });

  it('sends a value once, and again after it failed', async () => {
    const shell = installFakeShell().install('island');
    const { ct, sent } = tracker(shell);
    await ct.apply(true);
    await ct.apply(true);
    expect(sent()).toEqual([true]);
    shell.failOnce('window|set_ignore_cursor_events', 'X error');
    await expect(ct.apply(false)).rejects.toBe('X error');
    await ct.apply(false);
    expect(sent()).toEqual([true, false, false]);
  });

  it('drops a poll that answers after tracking stopped', async () => {
    const shell = installFakeShell().install('island');
    const gate = shell.gate('window|cursor_position');
    const { ct, sent } = tracker(shell);
    ct.setRegion({ x: 0, y: 0, width: 640, height: 36 });
    const held = await gate.next();
    ct.setRegion(null);
    await flush();
    held.resolve({ x: 5, y: 5 });
    await flush();
    expect(sent()).toEqual([true]);
  });

  it('drops an older poll that answers after a newer one of the same region', async () => {
    const shell = installFakeShell().install('island');
    const gate = shell.gate('window|cursor_position');
    const { ct, sent, tick } = tracker(shell);
    ct.setRegion({ x: 0, y: 0, width: 640, height: 36 });
    const first = await gate.next();
    tick();
    const second = await gate.next();
    // The pointer has left: the newer answer says so, then the older "inside" arrives.
    second.resolve({ x: 5, y: 500 });
    await flush();
    first.resolve({ x: 5, y: 5 });
    await flush();
    expect(sent()).toEqual([true]);
  });

  const pill = { x: 228, y: 0, width: 184, height: 36 };
  const wide = { x: 140, y: 0, width: 360, height: 36 };

  it('gives the host the pill as the window\'s input region while tracking, and none after', async () => {
    const shell = installFakeShell().install('island');
    const { ct, regions, shape } = tracker(shell);
    ct.setRegion(pill);
    await flush();
    expect(shape()).toEqual(pill);
    // A re-measure of the same box (a resize notification, a remount) sends nothing new.
    ct.setRegion({ ...pill });
    await flush();
    ct.setRegion(wide);
    await flush();
    expect(regions()).toEqual([pill, wide]);
    expect(shape()).toEqual(wide);
    ct.setRegion(null);
    await flush();
    expect(shape()).toBeNull();
    // Click-through goes on before the region is cleared, so the whole window never takes clicks.
    const cmds = shell.calls.map((c) => c.cmd);
    expect(cmds.lastIndexOf('window|set_ignore_cursor_events')).toBeLessThan(cmds.lastIndexOf('window|set_interactive_region'));
    ct.setRegion(pill);
    await flush();
    ct.stop();
    await flush();
    expect(regions()).toEqual([pill, wide, null, pill, null]);
  });

  it('sends the region again on the next poll after a failed send', async () => {
    const shell = installFakeShell().install('island');
    const gate = shell.gate('window|cursor_position');
    const { ct, regions, shape, tick } = tracker(shell);
    shell.failOnce('window|set_interactive_region', 'X error');
    ct.setRegion(pill);
    const poll = await gate.next();
    await flush();
    expect(shape()).toBeUndefined();
    poll.resolve({ x: 5, y: 500 });
    await flush();
    expect(shape()).toEqual(pill);
    tick();
    (await gate.next()).resolve({ x: 5, y: 500 });
    await flush();
    expect(regions()).toEqual([pill, pill]);
  });

  it('an older send failing after a newer one does not make the newer one be sent again', async () => {
    const shell = installFakeShell().install('island');
    const gate = shell.gate('window|set_interactive_region');
    const { ct, regions, tick } = tracker(shell);
    ct.setRegion(pill);
    const first = await gate.next();
    ct.setRegion(wide);
    const second = await gate.next();
    second.resolve(null);
    first.reject('X error');
    await flush();
    tick();
    await flush();
    expect(regions()).toEqual([pill, wide]);
  });

  it.each<[string, InteractiveRegion | null]>([
    ['the pill changed size', wide],
    ['tracking ended', null],
  ])('a poll of the old region answering after %s is not applied', async (_name, next) => {
    const shell = installFakeShell().install('island');
    const gate = shell.gate('window|cursor_position');
    const { ct, sent, regions, shape } = tracker(shell);
    ct.setRegion(pill);
    const old = await gate.next();
    ct.setRegion(next);
    if (next) (await gate.next()).resolve({ x: 5, y: 500 });
    await flush();
    // The pointer was over the old pill when the stale poll looked.
    old.resolve({ x: 300, y: 5 });
    await flush();
    expect(shape()).toEqual(next);
    expect(regions().at(-1)).toEqual(next);
    expect(sent()).toEqual([true]);
  });

  describe('where the host shapes input by the region', () => {
    it('turns click-through off once the host has the region, with no pointer poll', async () => {
      const shell = installFakeShell().install('island');
      const { ct, sent, regions, shape, ticks } = tracker(shell, { shapesInput: true });
      ct.setRegion(pill);
      await flush();
      expect(shape()).toEqual(pill);
      expect(sent()).toEqual([false]);
      const cmds = shell.calls.map((c) => c.cmd);
      expect(cmds.indexOf('window|set_interactive_region')).toBeLessThan(cmds.indexOf('window|set_ignore_cursor_events'));
      expect(ticks).toHaveLength(0);
      expect(shell.callsOf('window|cursor_position')).toEqual([]);
      ct.setRegion(wide);
      await flush();
      expect(shape()).toEqual(wide);
      ct.setRegion(null);
      await flush();
      expect(sent()).toEqual([false, true]);
      expect(regions()).toEqual([pill, wide, null]);
    });

    it('keeps click-through on when tracking ends before the host has the region', async () => {
      const shell = installFakeShell().install('island');
      const gate = shell.gate('window|set_interactive_region');
      const { ct, sent } = tracker(shell, { shapesInput: true });
      ct.setRegion(pill);
      const held = await gate.next();
      ct.stop();
      held.resolve(null);
      (await gate.next()).resolve(null);
      await flush();
      expect(sent()).toEqual([true]);
    });

    it('falls back to the pointer poll when the region could not be sent', async () => {
      const shell = installFakeShell().install('island');
      shell.handle('window|outer_position', () => ({ x: 0, y: 0 }));
      shell.handle('window|cursor_position', () => ({ x: 5, y: 500 }));
      shell.failOnce('window|set_interactive_region', 'X error');
      const { ct, sent, shape, ticks, tick } = tracker(shell, { shapesInput: true });
      ct.setRegion(pill);
      await flush();
      expect(ticks).toHaveLength(1);
      tick();
      await flush();
      // The poll sends the region again and decides by the pointer, which is beside the pill.
      expect(shape()).toEqual(pill);
      expect(sent()).toEqual([true]);
    });
  });

  it('stops polling when tracking stops', async () => {
    const shell = installFakeShell().install('island');
    const { ct, ticks } = tracker(shell);
    ct.setRegion({ x: 0, y: 0, width: 10, height: 10 });
    expect(ticks).toHaveLength(1);
    ct.stop();
    expect(ticks).toHaveLength(0);
  });
});

describe('useIslandInteraction', () => {
  // jsdom has no layout: the boxes are given by hand.
  function box(el: HTMLElement, left: number, top: number, width: number, height: number, parent: HTMLElement | null = null) {
    Object.defineProperties(el, {
      offsetLeft: { configurable: true, get: () => left },
      offsetTop: { configurable: true, get: () => top },
      offsetWidth: { configurable: true, get: () => width },
      offsetHeight: { configurable: true, get: () => height },
      offsetParent: { configurable: true, get: () => parent },
    });
  }

  it('takes the pill\'s layout box, not the scaled-down box of its entrance', () => {
    const el = document.createElement('section');
    box(el, 165, 0, 310, 36);
    // Mid-entrance: scaled to 70 % by 20 % from its top centre.
    el.getBoundingClientRect = () => ({ left: 211.5, top: 0, right: 428.5, bottom: 7.2 }) as DOMRect;
    const setRegion = vi.fn();
    const { unmount } = renderHook(() => useIslandInteraction(el, true, el, setRegion));
    expect(setRegion).toHaveBeenLastCalledWith({ x: 165, y: 0, width: 310, height: 36 });
    unmount();
    expect(setRegion).toHaveBeenLastCalledWith(null);
  });

  it('places a button inside the pill by the pill\'s position and border', () => {
    const pillEl = document.createElement('section');
    box(pillEl, 228, 0, 184, 36);
    Object.defineProperty(pillEl, 'clientLeft', { get: () => 1 });
    const badge = document.createElement('button');
    box(badge, 155, 8, 20, 20, pillEl);
    const setRegion = vi.fn();
    renderHook(() => useIslandInteraction(badge, true, pillEl, setRegion));
    expect(setRegion).toHaveBeenLastCalledWith({ x: 384, y: 8, width: 20, height: 20 });
  });
});

describe('useIslandShape', () => {
  it('sends the pill\'s layout box at once and again each time it changes size', () => {
    const observers: Array<() => void> = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: () => void) {
          observers.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    try {
      const el = document.createElement('section');
      let width = 184;
      Object.defineProperties(el, {
        offsetLeft: { configurable: true, get: () => (640 - width) / 2 },
        offsetTop: { configurable: true, get: () => 0 },
        offsetWidth: { configurable: true, get: () => width },
        offsetHeight: { configurable: true, get: () => 36 },
        offsetParent: { configurable: true, get: () => null },
      });
      const send = vi.fn();
      renderHook(() => useIslandShape(el, send));
      expect(send).toHaveBeenLastCalledWith({ x: 228, y: 0, width: 184, height: 36 });
      width = 310;
      observers.forEach((fire) => fire());
      expect(send).toHaveBeenLastCalledWith({ x: 165, y: 0, width: 310, height: 36 });
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('reaches the host as the island window\'s visible region, once per box; a failed send is sent again', async () => {
    const shell = installFakeShell();
    const calls: unknown[] = [];
    let fail = true;
    shell.handle('window|set_visible_region', (a) => {
      calls.push(a.region);
      if (fail) throw 'window not ready';
    });
    const { setVisibleRegion } = await import('@/shell/window');
    const send = createShapeSender((region) => setVisibleRegion('island', region));
    const pill = { x: 228, y: 0, width: 184, height: 36 };
    send(pill);
    await flush();
    fail = false;
    send(pill);
    send({ ...pill });
    await flush();
    send(null);
    await flush();
    expect(calls).toEqual([pill, pill]);
  });
});

describe('clampInteractiveRegion', () => {
  const viewport = { width: 640, height: 220 };
  it.each([
    ['inside', { left: 228, top: 0, right: 412, bottom: 36 }, { x: 228, y: 0, width: 184, height: 36 }],
    ['negative left', { left: -20, top: 0, right: 100, bottom: 36 }, { x: 0, y: 0, width: 100, height: 36 }],
    ['right edge beyond the viewport', { left: 600, top: 0, right: 700, bottom: 36 }, { x: 600, y: 0, width: 40, height: 36 }],
    ['zero height', { left: 10, top: 20, right: 100, bottom: 20 }, null],
    ['wholly outside', { left: 700, top: 0, right: 800, bottom: 36 }, null],
  ])('%s', (_name, rect, expected) => {
    expect(clampInteractiveRegion(rect, viewport)).toEqual(expected);
  });
});
