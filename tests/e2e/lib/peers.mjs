// Local stand-ins (tests/peers/run) for the end-to-end tests and the bench.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';

import { repoRoot } from './app.mjs';

/**
 * Starts `tests/peers/run NAME`; `control(path, body?)` talks to its
 * /__control endpoints. For the backend, `down()` and `up()` play an outage
 * and its end on the same address, its state kept; each resolves once done.
 */
export function startPeer(name, args = []) {
  const child = spawn(path.join(repoRoot, 'tests/peers/run'), [name, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const said = (word) => new Promise((done) => {
    const hear = (line) => {
      if (line.trim() !== word) return;
      lines.off('line', hear);
      done();
    };
    lines.on('line', hear);
  });
  const signal = (sig, word) => {
    const heard = said(word);
    child.kill(sig);
    return heard;
  };
  return new Promise((resolve, reject) => {
    lines.once('line', (line) => {
      const url = line.trim();
      const httpUrl = url.replace(/^ws/, 'http');
      resolve({
        url,
        down: () => signal('SIGUSR1', 'down'),
        up: () => signal('SIGUSR2', 'up'),
        control: async (p, body) => {
          const r = await fetch(new URL(p, httpUrl), {
            method: body === undefined ? 'GET' : 'POST',
            headers: { 'content-type': 'application/json' },
            body: body === undefined ? undefined : JSON.stringify(body),
          });
          const answer = await r.json();
          // A control the stand-in does not know (or a POST sent as a GET, for
          // want of a body) would otherwise do nothing and pass unnoticed.
          if (r.status === 404 && answer?.error === 'unknown control') throw new Error(`${name}: unknown control ${r.url.replace(httpUrl, '')}`);
          return answer;
        },
        stop: () => new Promise((done) => (child.exitCode !== null ? done() : (child.once('exit', done), child.kill('SIGTERM')))),
      });
    });
    child.once('exit', (code) => reject(new Error(`stand-in ${name} exited with ${code}`)));
  });
}
