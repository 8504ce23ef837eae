import { describe, expect, it } from 'vitest';
import {
  advanceWaveformMotion,
  createLevelFeed,
  createWaveformMotion,
  paintWaveform,
  pushWaveformLevel,
  startWaveformLoop,
  toWaveformIntensity,
  type LevelRef,
  type WaveformMotion,
} from './island-waveform';

describe('toWaveformIntensity', () => {
  it.each([
    [0.1, 0.2, 0.55],
    [0.3, 0, 1],
    [NaN, 0.25, 0.6],
    [Infinity, 0, 0],
    [-1, -1, 0],
    [0, 0, 0],
  ])('rms %d, peak %d → %d', (rms, peak, expected) => {
    expect(toWaveformIntensity({ rms, peak })).toBeCloseTo(expected, 6);
  });
});

describe('pushWaveformLevel', () => {
  it.each([24, 5])('%d bars: mirrored, 30 %% at the edges, all of it in the middle, ripple within bounds', (n) => {
    const motion = createWaveformMotion(n);
    const intensity = toWaveformIntensity({ rms: 0.1, peak: 0 });
    pushWaveformLevel(motion, { rms: 0.1, peak: 0 });
    const t = [...motion.targets];
    expect(t).toEqual([...t].reverse());
    const middle = Math.ceil(n / 2) - 1;
    // ripple lies in [0.68, 1]
    expect(t[0] / intensity).toBeGreaterThanOrEqual(0.3 * 0.68 - 1e-6);
    expect(t[0] / intensity).toBeLessThanOrEqual(0.3 + 1e-6);
    expect(t[middle] / intensity).toBeGreaterThanOrEqual(0.68 - 1e-6);
    expect(t[middle] / intensity).toBeLessThanOrEqual(1 + 1e-6);
    for (const v of t) expect(v / intensity).toBeLessThanOrEqual(1 + 1e-6);
  });

  it('a silent reading zeroes the targets and leaves the phase', () => {
    const motion = createWaveformMotion(24);
    pushWaveformLevel(motion, { rms: 0.2, peak: 0.2 });
    const phase = motion.phase;
    pushWaveformLevel(motion, { rms: 0, peak: 0 });
    expect(motion.phase).toBe(phase);
    expect([...motion.targets].every((v) => v === 0)).toBe(true);
  });
});

describe('advanceWaveformMotion', () => {
  function withTarget(target: number, current = 0): WaveformMotion {
    const motion = createWaveformMotion(1);
    motion.targets[0] = target;
    motion.current[0] = current;
    return motion;
  }

  it('rises to meet a fading target at the fifth 16 ms frame', () => {
    const motion = withTarget(1);
    const seen: number[] = [];
    for (let i = 0; i < 5; i += 1) {
      advanceWaveformMotion(motion, 0.016);
      seen.push(motion.current[0]);
    }
    expect(seen[3]).toBeLessThan(motion.targets[0]);
    expect(seen[4]).toBeCloseTo(0.8154, 3);
    expect(motion.current[0]).toBe(motion.targets[0]);
  });

  it('a full bar falls to the floor in about a sixth of a second', () => {
    const motion = withTarget(0, 1);
    let elapsed = 0;
    while (motion.current[0] > 0) {
      advanceWaveformMotion(motion, 0.001);
      elapsed += 0.001;
    }
    expect(elapsed).toBeCloseTo(1 / 6, 2);
  });

  it.each([
    ['a two-second gap moves as 50 ms', 2, 0.05],
    ['an infinite gap moves as 50 ms', Infinity, 0],
    ['a negative step changes nothing', -0.5, 0],
    ['NaN changes nothing', NaN, 0],
  ])('%s', (_name, seconds, equivalent) => {
    const a = withTarget(0.9, 0.2);
    const b = withTarget(0.9, 0.2);
    advanceWaveformMotion(a, seconds);
    advanceWaveformMotion(b, equivalent);
    expect([a.current[0], a.targets[0]]).toEqual([b.current[0], b.targets[0]]);
    expect(a.targets[0]).toBeLessThanOrEqual(0.9);
  });
});

class RecordingContext {
  readonly rects: Array<{ x: number; y: number; w: number; h: number; r: number; fill: string }> = [];
  fillStyle = '';
  clears = 0;
  clearRect() {
    this.clears += 1;
  }
  beginPath() {}
  roundRect(x: number, y: number, w: number, h: number, r: number) {
    this.rects.push({ x, y, w, h, r, fill: this.fillStyle });
  }
  fill() {
    this.rects[this.rects.length - 1].fill = this.fillStyle;
  }
}

describe('paintWaveform', () => {
  const viewport = (width: number) => ({ width, height: 24, quiet: 'Q', medium: 'M', strong: 'S' });
  const paint = (values: number[], width = 128) => {
    const motion = createWaveformMotion(values.length);
    motion.current.set(values);
    const ctx = new RecordingContext();
    paintWaveform(ctx as unknown as CanvasRenderingContext2D, viewport(width), motion);
    return ctx;
  };

  it('centres 24 bars of 3 px with 2 px gaps, a resting bar 3 px high in the middle', () => {
    const ctx = paint(new Array(24).fill(0));
    expect(ctx.clears).toBe(1);
    expect(ctx.rects.map((r) => r.x)).toEqual(Array.from({ length: 24 }, (_, i) => 5 + 5 * i));
    expect(ctx.rects[0]).toMatchObject({ w: 3, h: 3, y: 10.5, r: 1.5 });
  });

  it('starts at the left edge when the canvas is narrower than the row', () => {
    expect(paint(new Array(24).fill(0), 100).rects[0].x).toBe(0);
  });

  it('switches colour at exactly 0.35 and 0.7', () => {
    // Bars are 32-bit floats: 0.35 itself is stored just below 0.35.
    const ctx = paint([0.3499, 0.3501, 0.6999, 0.7001, 1]);
    expect(ctx.rects.map((r) => r.fill)).toEqual(['Q', 'M', 'M', 'S', 'S']);
    expect(ctx.rects[4].h).toBe(24);
  });
});

describe('the frame loop', () => {
  function harness(level: LevelRef) {
    const frames: Array<(t: number) => void> = [];
    const painted: number[] = [];
    let phaseAtPaint: number[] = [];
    const loop = startWaveformLoop({
      level,
      bars: 24,
      requestFrame: (cb) => frames.push(cb),
      cancelFrame: () => {},
      paint: (m) => {
        painted.push(m.current[11]);
        phaseAtPaint.push(m.phase);
      },
    });
    let clock = 1000;
    const step = (ms: number) => {
      clock += ms;
      const due = frames.splice(0);
      for (const f of due) f(clock);
      return due.length;
    };
    return { loop, step, painted, frames, phases: () => phaseAtPaint, reset: () => (phaseAtPaint = []) };
  }

  it('pushes a reading once however many frames see it, and again for a new object', () => {
    const ref: LevelRef = { current: { rms: 0, peak: 0 } };
    const h = harness(ref);
    ref.current = { rms: 0.1, peak: 0.1 };
    h.step(16);
    h.step(16);
    expect(h.loop.motion.phase).toBeCloseTo(0.8);
    ref.current = { ...ref.current };
    h.step(16);
    expect(h.loop.motion.phase).toBeCloseTo(1.6);
  });

  it('does not run backwards when a frame time is earlier than the one before, nor jump after a stall', () => {
    const ref: LevelRef = { current: { rms: 0.2, peak: 0 } };
    const h = harness(ref);
    ref.current = { rms: 0.2, peak: 0 };
    h.step(0);
    const before = h.loop.motion.current[11];
    h.step(-500);
    expect(h.loop.motion.current[11]).toBe(before);
    for (const t of h.loop.motion.targets) expect(t).toBeLessThanOrEqual(1);
    h.step(500);
    h.step(10_000);
    expect(h.loop.motion.current[11]).toBeLessThanOrEqual(2 * 12 * 0.05 + 1e-6);
  });

  it('stops painting at rest and, with a feed, stops asking for frames until a reading comes', () => {
    const feed = createLevelFeed({ rms: 0, peak: 0 });
    const h = harness(feed);
    feed.set({ rms: 0.2, peak: 0.2 });
    for (let i = 0; i < 400 && h.frames.length; i += 1) h.step(16);
    // Decayed to rest: one last picture of the floor, then no more frames.
    expect(h.frames).toHaveLength(0);
    expect(h.painted[h.painted.length - 1]).toBe(0);
    const count = h.painted.length;
    feed.set({ rms: 0, peak: 0 });
    h.step(16);
    expect(h.painted).toHaveLength(count);
    expect(h.frames).toHaveLength(0);
    feed.set({ rms: 0.2, peak: 0 });
    expect(h.step(16)).toBe(1);
    expect(h.painted.length).toBeGreaterThan(count);
  });

  it('without a feed it keeps looking for readings but paints nothing while at rest', () => {
    const ref: LevelRef = { current: { rms: 0, peak: 0 } };
    const h = harness(ref);
    h.step(16);
    h.step(16);
    h.step(16);
    expect(h.painted).toHaveLength(1);
    expect(h.frames).toHaveLength(1);
  });

  it('asks for no frame once stopped', () => {
    const feed = createLevelFeed({ rms: 0, peak: 0 });
    const h = harness(feed);
    h.step(16);
    h.loop.stop();
    feed.set({ rms: 0.3, peak: 0 });
    expect(h.frames).toHaveLength(0);
  });
});
