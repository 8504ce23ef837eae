// A compositing manager's stand-in: while it owns _NET_WM_CM_S0 the island
// keeps its whole window (without one it is cut to its pill), so tests of the
// island's input region can click anywhere in it.
import { execFile, spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const desk = path.join(path.dirname(fileURLToPath(import.meta.url)), 'x_desk.py');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Runs `fn` while a compositor stand-in runs and `windowId`'s shape is its whole window. */
export async function withCompositor(windowId, fn, { timeout = 60000 } = {}) {
  const compositor = spawn('/usr/bin/python3', [desk, 'compositor'], { stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve, reject) => {
      compositor.stdout.once('data', resolve);
      compositor.once('exit', (code) => reject(new Error(`the compositor stand-in ended (${code})`)));
    });
    const deadline = Date.now() + timeout;
    for (;;) {
      const { stdout } = await run('/usr/bin/python3', [desk, 'shape', String(windowId)]);
      const rects = JSON.parse(stdout);
      const geometry = await run('xdotool', ['getwindowgeometry', String(windowId)]).then((r) => r.stdout);
      const [, w, h] = geometry.match(/Geometry: (\d+)x(\d+)/) ?? [];
      if (rects.length === 1 && rects[0].x === 0 && rects[0].y === 0 && rects[0].width === Number(w) && rects[0].height === Number(h)) break;
      if (Date.now() > deadline) throw new Error(`the window did not become whole: ${stdout.trim()}`);
      await sleep(50);
    }
    return await fn();
  } finally {
    compositor.stdin.end();
  }
}
