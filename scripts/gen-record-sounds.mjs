#!/usr/bin/env node
// Writes the two record sounds the main window plays: mono 16-bit PCM WAV at
// 48 kHz, 2160 frames (45 ms) of a sine (1320 Hz to start, 880 Hz to stop),
// a 3 ms linear rise to a peak of 11468, steady, then a 20 ms linear fade to
// silence. The outputs are checked in: node scripts/gen-record-sounds.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const RATE = 48000;
const FRAMES = 2160;
const PEAK = 11468;
const RISE = Math.round(0.003 * RATE); // 144 frames
const FADE = Math.round(0.02 * RATE); // 960 frames, from frame 1200

function envelope(i) {
  if (i < RISE) return i / RISE;
  const fadeStart = FRAMES - FADE;
  if (i >= fadeStart) return (FRAMES - 1 - i) / (FADE - 1);
  return 1;
}

function wav(frequency) {
  const data = Buffer.alloc(FRAMES * 2);
  for (let i = 0; i < FRAMES; i++) {
    const sample = Math.round(PEAK * envelope(i) * Math.sin((2 * Math.PI * frequency * i) / RATE));
    data.writeInt16LE(sample, i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(RATE, 24);
  header.writeUInt32LE(RATE * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

for (const [name, frequency] of [['record-start', 1320], ['record-stop', 880]]) {
  const path = join(root, 'web/public/sounds', `${name}.wav`);
  writeFileSync(path, wav(frequency));
  console.log(path);
}
