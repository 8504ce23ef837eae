// The two record sounds as shipped: their format, length, level, pitch and envelope.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const RATE = 48000;
const PEAK = 11468;

function read(name: string) {
  const bytes = readFileSync(join(__dirname, '../public/sounds', `${name}.wav`));
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = (at: number, n: number) => bytes.subarray(at, at + n).toString('ascii');
  const samples: number[] = [];
  for (let i = 44; i < bytes.length; i += 2) samples.push(view.getInt16(i, true));
  return {
    riff: text(0, 4),
    wave: text(8, 4),
    fmt: text(12, 4),
    format: view.getUint16(20, true),
    channels: view.getUint16(22, true),
    rate: view.getUint32(24, true),
    bits: view.getUint16(34, true),
    dataTag: text(36, 4),
    dataBytes: view.getUint32(40, true),
    samples,
  };
}

describe.each([
  ['record-start', 1320],
  ['record-stop', 880],
])('%s', (name, frequency) => {
  const wav = read(name);
  const s = wav.samples;

  it('is mono 16-bit PCM at 48 kHz, 45 ms long', () => {
    expect([wav.riff, wav.wave, wav.fmt, wav.dataTag]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    expect([wav.format, wav.channels, wav.rate, wav.bits]).toEqual([1, 1, RATE, 16]);
    expect(wav.dataBytes).toBe(4320);
    expect(s).toHaveLength(2160);
  });

  it('peaks at 11468 and starts and ends in silence', () => {
    expect(Math.max(...s.map(Math.abs))).toBe(PEAK);
    expect(s[0]).toBe(0);
    expect(s.at(-1)).toBe(0);
  });

  it('has its pitch, counted by zero crossings', () => {
    let crossings = 0;
    for (let i = 1; i < s.length; i++) if ((s[i - 1] < 0 && s[i] >= 0) || (s[i - 1] > 0 && s[i] <= 0)) crossings++;
    const measured = crossings / 2 / (s.length / RATE);
    expect(Math.abs(measured - frequency) / frequency).toBeLessThan(0.01 + 1 / (frequency * 0.045));
  });

  it('rises over the first 144 frames and fades from frame 1200', () => {
    for (let i = 0; i < 144; i++) expect(Math.abs(s[i])).toBeLessThanOrEqual(Math.ceil((PEAK * i) / 144) + 1);
    for (let i = 1200; i < 2160; i++) expect(Math.abs(s[i])).toBeLessThanOrEqual(Math.ceil((PEAK * (2159 - i)) / 959) + 1);
    // Steady in between: every full period reaches nearly the peak.
    const period = Math.round(RATE / frequency);
    for (let start = 144; start + period <= 1200; start += period) {
      const top = Math.max(...s.slice(start, start + period).map(Math.abs));
      expect(top).toBeGreaterThan(PEAK * 0.98);
    }
    // And the rise is a rise: the first period is well under the peak.
    expect(Math.max(...s.slice(0, 20).map(Math.abs))).toBeLessThan(PEAK * 0.2);
  });
});
