// Starts a stand-in the way every test does: `tests/peers/run NAME`, base
// address on the first line of its output, SIGTERM to stop.
import { spawn, type ChildProcess } from 'node:child_process';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, beforeEach } from 'vitest';

const ROOT = resolve(__dirname, '../../..');

export interface RunningPeer {
  /** The base address it printed. */
  url: string;
  /** Its HTTP base (the same as `url` for HTTP stand-ins). */
  httpUrl: string;
  control<T = unknown>(path: string, body?: unknown): Promise<T>;
  stop(): Promise<void>;
}

export async function startPeer(name: string): Promise<RunningPeer> {
  const child: ChildProcess = spawn(resolve(ROOT, 'tests/peers/run'), [name], {
    cwd: ROOT,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise<string>((done, fail) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => fail(new Error(`stand-in ${name} printed no address`)), 10000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      done(line.trim());
    });
    child.once('exit', (code) => fail(new Error(`stand-in ${name} exited with ${code}`)));
  });
  const httpUrl = url.replace(/^ws/, 'http');
  return {
    url,
    httpUrl,
    async control<T>(path: string, body?: unknown): Promise<T> {
      const response = await fetch(new URL(path, httpUrl), {
        method: body === undefined ? 'GET' : 'POST',
        headers: { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      if (!response.ok) throw new Error(`${name} ${path}: ${response.status}`);
      return (await response.json()) as T;
    },
    stop: () =>
      new Promise<void>((done) => {
        if (child.exitCode !== null) return done();
        child.once('exit', () => done());
        child.kill('SIGTERM');
      }),
  };
}

/**
 * One stand-in for the whole test file, reset before each test so no test
 * sees another's scripts or records. Its members are usable once the file's
 * tests run.
 */
export function usePeer(name: string): RunningPeer {
  let running: RunningPeer | undefined;
  beforeAll(async () => {
    running = await startPeer(name);
  });
  afterAll(() => running?.stop());
  beforeEach(async () => {
    await live().control('/__control/reset', {});
  });
  const live = () => {
    if (!running) throw new Error(`stand-in ${name} is not running`);
    return running;
  };
  return {
    get url() {
      return live().url;
    },
    get httpUrl() {
      return live().httpUrl;
    },
    control: (path, body) => live().control(path, body),
    stop: () => live().stop(),
  };
}
