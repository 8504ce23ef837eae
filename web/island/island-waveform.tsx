// The island's level bars: each microphone reading sets targets that swell
// from the edges towards the middle; bars rise fast, fall slower, and the
// targets fade on their own when readings stop. Drawn on a canvas on the
// animation-frame clock, and not at all while every bar is at rest.
import { useEffect, useRef } from 'react';
import { cn } from '@/ui/cn';
import type { MicLevel } from './island-window';

export const RMS_GAIN = 5.5;
export const PEAK_GAIN = 2.4;
export const RISE_PER_SECOND = 12;
export const DECAY_PER_SECOND = 6;
export const TARGET_DECAY_PER_SECOND = 2.5;
export const DEFAULT_BARS = 24;
export const BAR_WIDTH = 3;
export const BAR_GAP = 2;
export const MIN_BAR_HEIGHT = 3;
export const MAX_PIXEL_RATIO = 2;
export const PHASE_STEP = 0.8;
export const MAX_STEP_SECONDS = 0.05;
export const QUIET_BELOW = 0.35;
export const MEDIUM_BELOW = 0.7;
/** Below this a bar is drawn at its floor anyway (a fiftieth of a pixel): it counts as at rest. */
export const REST_EPSILON = 1e-3;

export interface WaveformMotion {
  current: Float32Array;
  targets: Float32Array;
  phase: number;
}

export interface WaveformViewport {
  width: number;
  height: number;
  quiet: string;
  medium: string;
  strong: string;
}

/** The latest reading; replaced by a new object on every reading. */
export interface LevelRef {
  current: MicLevel;
}

/** A level reference that also tells when a new reading came, so a resting waveform can sleep. */
export interface LevelFeed extends LevelRef {
  subscribe(listener: () => void): () => void;
}

export function createLevelFeed(initial: MicLevel): LevelFeed & { set(level: MicLevel): void } {
  const listeners = new Set<() => void>();
  const feed = {
    current: initial,
    set(level: MicLevel) {
      feed.current = level;
      for (const l of [...listeners]) l();
    },
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
  return feed;
}

export function createWaveformMotion(bars: number): WaveformMotion {
  return { current: new Float32Array(bars), targets: new Float32Array(bars), phase: 0 };
}

const finiteOrZero = (v: number) => (Number.isFinite(v) ? v : 0);

export function toWaveformIntensity(level: MicLevel): number {
  return Math.min(1, Math.max(0, finiteOrZero(level.rms) * RMS_GAIN, finiteOrZero(level.peak) * PEAK_GAIN));
}

export function pushWaveformLevel(motion: WaveformMotion, level: MicLevel): void {
  const intensity = toWaveformIntensity(level);
  const n = motion.targets.length;
  if (intensity === 0) {
    motion.targets.fill(0);
    return;
  }
  motion.phase += PHASE_STEP;
  const pairs = Math.ceil(n / 2);
  for (let p = 0; p < pairs; p += 1) {
    const position = pairs <= 1 ? 1 : p / (pairs - 1);
    const envelope = 0.3 + position * 0.7;
    const s = Math.sin(motion.phase + p * 0.9);
    const target = intensity * envelope * (0.68 + s * s * 0.32);
    motion.targets[p] = target;
    motion.targets[n - 1 - p] = target;
  }
}

export function advanceWaveformMotion(motion: WaveformMotion, seconds: number): void {
  const t = Math.min(Math.max(finiteOrZero(seconds), 0), MAX_STEP_SECONDS);
  const decay = Math.max(0, 1 - TARGET_DECAY_PER_SECOND * t);
  const { current, targets } = motion;
  for (let i = 0; i < current.length; i += 1) {
    const target = targets[i] * decay;
    targets[i] = target;
    const bar = current[i];
    current[i] = target > bar ? Math.min(target, bar + RISE_PER_SECOND * t) : Math.max(target, bar - DECAY_PER_SECOND * t);
  }
}

/** Snaps bars and targets that are all but zero to zero; true when every bar is at rest. */
export function settleWaveformMotion(motion: WaveformMotion): boolean {
  const { current, targets } = motion;
  for (let i = 0; i < current.length; i += 1) {
    if (current[i] >= REST_EPSILON || targets[i] >= REST_EPSILON) return false;
  }
  current.fill(0);
  targets.fill(0);
  return true;
}

export function resizeWaveformCanvas(canvas: HTMLCanvasElement, context: CanvasRenderingContext2D): WaveformViewport {
  const ratio = Math.min(window.devicePixelRatio || 1, MAX_PIXEL_RATIO);
  // The layout size, not the bounding box: the pill's entrance scales it, and a
  // canvas sized mid-animation would stay blurred and squashed.
  const width = Math.max(1, Math.round(canvas.clientWidth));
  const height = Math.max(1, Math.round(canvas.clientHeight));
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  const style = getComputedStyle(canvas);
  const colour = (name: string) => style.getPropertyValue(name).trim();
  return { width, height, quiet: colour('--patina'), medium: colour('--gold'), strong: colour('--terracotta') };
}

function roundedBar(context: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  if (typeof context.roundRect === 'function') {
    context.roundRect(x, y, w, h, r);
    return;
  }
  const radius = Math.min(r, w / 2, h / 2);
  context.moveTo(x + radius, y);
  context.arcTo(x + w, y, x + w, y + h, radius);
  context.arcTo(x + w, y + h, x, y + h, radius);
  context.arcTo(x, y + h, x, y, radius);
  context.arcTo(x, y, x + w, y, radius);
  context.closePath();
}

export function paintWaveform(context: CanvasRenderingContext2D, viewport: WaveformViewport, motion: WaveformMotion): void {
  const { width, height } = viewport;
  const n = motion.current.length;
  context.clearRect(0, 0, width, height);
  const row = n * BAR_WIDTH + Math.max(0, n - 1) * BAR_GAP;
  const startX = Math.max(0, (width - row) / 2);
  for (let i = 0; i < n; i += 1) {
    const v = motion.current[i];
    const barHeight = MIN_BAR_HEIGHT + v * (height - MIN_BAR_HEIGHT);
    context.fillStyle = v < QUIET_BELOW ? viewport.quiet : v < MEDIUM_BELOW ? viewport.medium : viewport.strong;
    context.beginPath();
    roundedBar(context, startX + i * (BAR_WIDTH + BAR_GAP), (height - barHeight) / 2, BAR_WIDTH, barHeight, BAR_WIDTH / 2);
    context.fill();
  }
}

export interface WaveformLoopDeps {
  level: LevelRef | LevelFeed;
  bars: number;
  requestFrame(callback: (timeMs: number) => void): number;
  cancelFrame(handle: number): void;
  paint(motion: WaveformMotion): void;
}

export interface WaveformLoop {
  motion: WaveformMotion;
  /** Draws the current picture again (after a resize cleared the canvas). */
  repaint(): void;
  stop(): void;
}

/**
 * The frame loop. Time comes from the frame timestamps alone, the first
 * frame stepping by 0, so a timestamp earlier than the mount cannot run the
 * motion backwards. At rest it paints once and then waits for a reading.
 */
export function startWaveformLoop(deps: WaveformLoopDeps): WaveformLoop {
  const motion = createWaveformMotion(deps.bars);
  let lastLevel: MicLevel = deps.level.current;
  let previousMs: number | null = null;
  let handle: number | null = null;
  let paintedAtRest = false;
  let stopped = false;

  const frame = (timeMs: number) => {
    handle = null;
    if (stopped) return;
    const seconds = previousMs === null ? 0 : (timeMs - previousMs) / 1000;
    previousMs = timeMs;
    const level = deps.level.current;
    if (level !== lastLevel) {
      lastLevel = level;
      pushWaveformLevel(motion, level);
    }
    advanceWaveformMotion(motion, seconds);
    const atRest = settleWaveformMotion(motion);
    if (!atRest || !paintedAtRest) deps.paint(motion);
    paintedAtRest = atRest;
    if (atRest && 'subscribe' in deps.level) {
      // Asleep until the next reading.
      previousMs = null;
      return;
    }
    handle = deps.requestFrame(frame);
  };

  const wake = () => {
    if (!stopped && handle === null) handle = deps.requestFrame(frame);
  };
  const unsubscribe = 'subscribe' in deps.level ? deps.level.subscribe(wake) : () => {};
  wake();

  return {
    motion,
    repaint: () => {
      if (!stopped) deps.paint(motion);
    },
    stop() {
      stopped = true;
      unsubscribe();
      if (handle !== null) deps.cancelFrame(handle);
      handle = null;
    },
  };
}

export interface WaveformProps {
  level: LevelRef | LevelFeed;
  bars?: number;
  className?: string;
}

export function Waveform({ level, bars = DEFAULT_BARS, className }: WaveformProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    const context = canvas?.getContext('2d');
    if (!canvas || !context) return;
    let viewport = resizeWaveformCanvas(canvas, context);
    const loop = startWaveformLoop({
      level,
      bars,
      requestFrame: (cb) => requestAnimationFrame(cb),
      cancelFrame: (h) => cancelAnimationFrame(h),
      paint: (motion) => paintWaveform(context, viewport, motion),
    });
    const observer =
      typeof ResizeObserver === 'function'
        ? new ResizeObserver(() => {
            viewport = resizeWaveformCanvas(canvas, context);
            loop.repaint();
          })
        : null;
    observer?.observe(canvas);
    return () => {
      observer?.disconnect();
      loop.stop();
    };
  }, [level, bars]);

  return <canvas ref={canvasRef} aria-hidden="true" className={cn('block h-6 w-32', className)} />;
}
