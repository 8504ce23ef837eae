// The island's control of its own window: placing it at the top of the screen
// the user works on, showing and hiding it, and keeping it click-through
// except over the part of the pill that offers something to click. All
// positions are physical pixels, except the region, which the page measures
// in CSS pixels.
import { useLayoutEffect } from 'react';
import { invoke, isDesktopShell, listen, type UnlistenFn } from '@/shell/core';
import {
  cursorPosition,
  hideWindow,
  setIgnoreCursorEvents,
  setInteractiveRegion,
  setVisibleRegion,
  setWindowPosition,
  showWindow,
  type PhysicalPosition,
} from '@/shell/window';
import { platform } from '@/shell/os';

export const ISLAND_WINDOW = 'island';
export const INTERACTION_POLL_MS = 100;
export const ISLAND_HORIZONTAL_RATIO = 0.75;
export const MIC_LEVEL_EVENT = 'island:mic-level';

export interface ScreenFrame {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ScreenInfo {
  name: string | null;
  isActive: boolean;
  hasNotch: boolean;
  notchWidth: number;
  menuBarHeight: number;
  isBuiltIn: boolean;
  scaleFactor: number;
  /** The work area, physical pixels. */
  frame: ScreenFrame;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface MicLevel {
  rms: number;
  peak: number;
}

export const IDLE_MIC_LEVEL: MicLevel = Object.freeze({ rms: 0, peak: 0 });

// ---- host commands ----

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function toScreen(raw: unknown): ScreenInfo | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const s = raw as Record<string, unknown>;
  const f = s.frame as Record<string, unknown> | null | undefined;
  if (typeof f !== 'object' || f === null || ![f.x, f.y, f.width, f.height].every(isFiniteNumber)) return null;
  return {
    name: typeof s.name === 'string' ? s.name : null,
    isActive: s.isActive === true,
    hasNotch: s.hasNotch === true,
    notchWidth: isFiniteNumber(s.notchWidth) ? s.notchWidth : 0,
    menuBarHeight: isFiniteNumber(s.menuBarHeight) ? s.menuBarHeight : 0,
    isBuiltIn: s.isBuiltIn === true,
    scaleFactor: isFiniteNumber(s.scaleFactor) && s.scaleFactor > 0 ? s.scaleFactor : 1,
    frame: { x: f.x as number, y: f.y as number, width: f.width as number, height: f.height as number },
  };
}

/** The screens with their work areas and which one holds the foreground window. */
export async function islandMetrics(): Promise<ScreenInfo[]> {
  const raw = await invoke<unknown>('island_metrics');
  if (!Array.isArray(raw)) throw new Error('island_metrics failed: not a list of screens');
  return raw.map(toScreen).filter((s): s is ScreenInfo => s !== null);
}

export function islandPinToScreenTop(topOffset: number): Promise<void> {
  return invoke<null>('island_pin_to_screen_top', { topOffset }).then(() => undefined);
}

export function islandOuterSize(): Promise<PhysicalSize> {
  return invoke<PhysicalSize>('window|outer_size', { label: ISLAND_WINDOW });
}

export function islandOuterPosition(): Promise<PhysicalPosition> {
  return invoke<PhysicalPosition>('window|outer_position', { label: ISLAND_WINDOW });
}

export function islandScaleFactor(): Promise<number> {
  return invoke<number>('window|scale_factor', { label: ISLAND_WINDOW });
}

// ---- placement ----

/** Left and top edges inside, right and bottom edges outside. */
export function frameContains(frame: ScreenFrame, point: PhysicalPosition): boolean {
  return frame.x <= point.x && point.x < frame.x + frame.width && frame.y <= point.y && point.y < frame.y + frame.height;
}

/**
 * The active screen, else the one under the cursor, else a built-in one,
 * else the first. A screen whose work area could not be read has a zero
 * frame and is never chosen: the island would land off-screen.
 */
export function selectIslandScreen(screens: readonly ScreenInfo[], cursor: PhysicalPosition | null): ScreenInfo | null {
  const usable = screens.filter((s) => s.frame.width > 0 && s.frame.height > 0);
  return (
    usable.find((s) => s.isActive) ??
    (cursor ? usable.find((s) => frameContains(s.frame, cursor)) : undefined) ??
    usable.find((s) => s.isBuiltIn) ??
    usable[0] ??
    null
  );
}

/** The window's centre at three quarters of the work area's width, its top on the area's top. */
export function islandPlacement(frame: ScreenFrame, windowWidth: number): PhysicalPosition {
  // Math.round sends halves up (-0.5 becomes 0), as the placement wants; `+ 0` turns -0 into 0.
  return { x: frame.x + Math.round(frame.width * ISLAND_HORIZONTAL_RATIO - windowWidth / 2) + 0, y: frame.y };
}

export async function positionIslandWindow(): Promise<void> {
  const [screens, cursor, size] = await Promise.all([islandMetrics(), cursorPosition(), islandOuterSize()]);
  const screen = selectIslandScreen(screens, cursor);
  if (!screen) return;
  await setWindowPosition(ISLAND_WINDOW, islandPlacement(screen.frame, size.width));
  await islandPinToScreenTop(0);
}

// ---- click-through ----

export interface InteractiveRegion {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PointerReading {
  cursor: PhysicalPosition;
  position: PhysicalPosition;
  scale: number;
}

export interface ClickThroughDeps {
  setIgnore(ignore: boolean): Promise<void>;
  /** Where the window takes clicks while click-through is off (CSS pixels); null for nowhere in particular. */
  setRegion(region: InteractiveRegion | null): Promise<void>;
  readPointer(): Promise<PointerReading>;
  /** Calls `fn` every `ms` until the returned function is called. */
  every(ms: number, fn: () => void): () => void;
  /**
   * Whether the host cuts the window's input to the region, so clicks beside
   * it reach the window beneath without a pointer poll.
   */
  regionShapesInput?(): boolean;
}

export interface ClickThrough {
  /**
   * Starts tracking `region`, or with none makes the window click-through.
   * Where the host shapes input by the region, click-through goes off once it
   * has the region; elsewhere, or after a failed send, the pointer is polled
   * now and every 100 ms.
   */
  setRegion(region: InteractiveRegion | null): void;
  /** Ends tracking and makes the window click-through; answers of polls already sent are dropped. */
  stop(): void;
  /** Sends the value unless it is the one last sent; a failure lets the next request send it again. */
  apply(ignore: boolean): Promise<void>;
}

/** The region on screen, in physical pixels. */
export function regionOnScreen(region: InteractiveRegion, position: PhysicalPosition, scale: number): ScreenFrame {
  return {
    x: position.x + Math.round(region.x * scale),
    y: position.y + Math.round(region.y * scale),
    width: Math.round(region.width * scale),
    height: Math.round(region.height * scale),
  };
}

const sameRegion = (a: InteractiveRegion | null, b: InteractiveRegion | null) =>
  a === b || (a !== null && b !== null && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height);

export function createClickThrough(deps: ClickThroughDeps): ClickThrough {
  let generation = 0;
  let stopTimer: (() => void) | null = null;
  // Polls are numbered: an answer older than one already applied is stale, even within one generation.
  let pollCount = 0;
  let newestApplied = 0;
  let lastSent: boolean | null = null;
  // The region the host was last sent; undefined once a send failed, so the next poll sends it again.
  let sentRegion: InteractiveRegion | null | undefined;

  // The host takes the region as the window's input shape, so a click beside
  // the pill reaches the window beneath even before a poll turns click-through on.
  // Settles true once the host has the region, false if this send failed.
  const sendRegion = (region: InteractiveRegion | null): Promise<boolean> => {
    if (sentRegion !== undefined && sameRegion(sentRegion, region)) return Promise.resolve(true);
    const sending = region && { ...region };
    sentRegion = sending;
    return deps.setRegion(sending).then(
      () => true,
      () => {
        // Only the newest send may be forgotten: a later one has already replaced it.
        if (sentRegion === sending) sentRegion = undefined;
        return false;
      },
    );
  };

  const apply = (ignore: boolean): Promise<void> => {
    if (lastSent === ignore) return Promise.resolve();
    lastSent = ignore;
    return deps.setIgnore(ignore).catch((error: unknown) => {
      if (lastSent === ignore) lastSent = null;
      throw error;
    });
  };

  const endTracking = () => {
    stopTimer?.();
    stopTimer = null;
    generation += 1;
  };

  // Click-through first: with it on the region does not matter, so clearing it never opens the whole window.
  const release = () => {
    apply(true).catch(() => {});
    void sendRegion(null);
  };

  const poll = (region: InteractiveRegion, pollGeneration: number) => {
    const number = ++pollCount;
    deps.readPointer().then(
      ({ cursor, position, scale }) => {
        if (pollGeneration !== generation || number < newestApplied) return;
        newestApplied = number;
        void sendRegion(region);
        apply(!frameContains(regionOnScreen(region, position, scale), cursor)).catch(() => {});
      },
      // A lost poll is followed by the next one.
      () => {},
    );
  };

  const startPolling = (region: InteractiveRegion, pollGeneration: number) => {
    poll(region, pollGeneration);
    stopTimer = deps.every(INTERACTION_POLL_MS, () => poll(region, pollGeneration));
  };

  return {
    setRegion(region) {
      endTracking();
      if (!region) return release();
      const mine = generation;
      const sent = sendRegion(region);
      if (!deps.regionShapesInput?.()) return startPolling(region, mine);
      // Click-through stays on until the host has the region: off without it,
      // the whole window would take clicks. Any failure falls back to the poll.
      sent
        .then((ok) => {
          if (mine !== generation) return;
          if (!ok) return startPolling(region, mine);
          return apply(false);
        })
        .catch(() => {
          if (mine === generation && !stopTimer) startPolling(region, mine);
        });
    },
    stop() {
      endTracking();
      release();
    },
    apply,
  };
}

export function readIslandPointer(): Promise<PointerReading> {
  return Promise.all([cursorPosition(), islandOuterPosition(), islandScaleFactor()]).then(([cursor, position, scale]) => ({
    cursor,
    position,
    scale: isFiniteNumber(scale) && scale > 0 ? scale : 1,
  }));
}

const clickThrough = createClickThrough({
  setIgnore: (ignore) => setIgnoreCursorEvents(ISLAND_WINDOW, ignore),
  setRegion: (region) => setInteractiveRegion(ISLAND_WINDOW, region),
  readPointer: readIslandPointer,
  every: (ms, fn) => {
    const id = setInterval(fn, ms);
    return () => clearInterval(id);
  },
  // The Linux host makes the region the X input shape of the window.
  regionShapesInput: () => isDesktopShell() && platform() === 'linux',
});

export const setIslandInteractiveRegion = (region: InteractiveRegion | null) => clickThrough.setRegion(region);

export async function showIslandWindow(): Promise<void> {
  await positionIslandWindow();
  await showWindow(ISLAND_WINDOW);
}

export async function hideIslandWindow(): Promise<void> {
  // Tracking ends first, so a late poll cannot leave a hidden window taking clicks.
  clickThrough.stop();
  await clickThrough.apply(true).catch(() => {});
  await hideWindow(ISLAND_WINDOW);
}

export async function initializeIslandWindow(): Promise<void> {
  await clickThrough.apply(true);
  await positionIslandWindow();
}

export interface ViewportSize {
  width: number;
  height: number;
}

/** The element's box cut to the viewport; none when nothing of it is left. */
export function clampInteractiveRegion(rect: { left: number; top: number; right: number; bottom: number }, viewport: ViewportSize): InteractiveRegion | null {
  const left = Math.max(0, rect.left);
  const top = Math.max(0, rect.top);
  const width = Math.max(0, Math.min(viewport.width, rect.right) - left);
  const height = Math.max(0, Math.min(viewport.height, rect.bottom) - top);
  return width > 0 && height > 0 ? { x: left, y: top, width, height } : null;
}

/**
 * The element's layout box in the viewport, before transforms. The entrance
 * scales the pill down without resizing it, so its bounding box measured then
 * is a sliver, and nothing resizes to measure it again once the animation ends.
 */
export function layoutBox(element: Element): { left: number; top: number; right: number; bottom: number } {
  if (!(element instanceof HTMLElement)) return element.getBoundingClientRect();
  let left = 0;
  let top = 0;
  for (let node: HTMLElement | null = element; node; ) {
    const parent: HTMLElement | null = node.offsetParent instanceof HTMLElement ? node.offsetParent : null;
    left += node.offsetLeft + (parent?.clientLeft ?? 0);
    top += node.offsetTop + (parent?.clientTop ?? 0);
    node = parent;
  }
  return { left, top, right: left + element.offsetWidth, bottom: top + element.offsetHeight };
}

/**
 * Keeps the window clickable over `element` while `enabled`: measured now
 * and again whenever it or the layout element changes size.
 */
export function useIslandInteraction(
  element: Element | null,
  enabled: boolean,
  layoutElement: Element | null = element,
  setRegion: (region: InteractiveRegion | null) => void = setIslandInteractiveRegion,
): void {
  useLayoutEffect(() => {
    if (!element || !enabled) {
      setRegion(null);
      return;
    }
    const measure = () => setRegion(clampInteractiveRegion(layoutBox(element), { width: window.innerWidth, height: window.innerHeight }));
    measure();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    observer?.observe(element);
    if (layoutElement && layoutElement !== element) observer?.observe(layoutElement);
    return () => {
      observer?.disconnect();
      setRegion(null);
    };
  }, [element, enabled, layoutElement, setRegion]);
}

// ---- microphone level ----

/** Each {rms, peak} the capture sends to the island. */
export function onIslandMicLevel(listener: (level: MicLevel) => void): Promise<UnlistenFn> {
  return listen<unknown>(MIC_LEVEL_EVENT, (event) => {
    const p = event.payload as { rms?: unknown; peak?: unknown } | null;
    if (typeof p !== 'object' || p === null) return;
    listener({ rms: isFiniteNumber(p.rms) ? p.rms : 0, peak: isFiniteNumber(p.peak) ? p.peak : 0 });
  });
}

/** Sends the pill's box unless it is the one last sent; a failed send lets the next one through. */
export function createShapeSender(send: (region: InteractiveRegion) => Promise<void>): (region: InteractiveRegion | null) => void {
  let sent: InteractiveRegion | null = null;
  return (region) => {
    if (!region || sameRegion(sent, region)) return;
    const sending = { ...region };
    sent = sending;
    send(sending).catch(() => {
      if (sent === sending) sent = null;
    });
  };
}

const sendIslandShape = createShapeSender((region) => setVisibleRegion(ISLAND_WINDOW, region));

/**
 * Keeps the host told where the pill is drawn, measured now and whenever it
 * changes size: without a compositing manager the window is cut to it, and
 * the transparent rest would otherwise show black over the user's work.
 */
export function useIslandShape(element: Element | null, send: (region: InteractiveRegion | null) => void = sendIslandShape): void {
  useLayoutEffect(() => {
    if (!element) return;
    const measure = () => send(clampInteractiveRegion(layoutBox(element), { width: window.innerWidth, height: window.innerHeight }));
    measure();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    observer?.observe(element);
    return () => observer?.disconnect();
  }, [element, send]);
}
