// End-to-end harness: starts the real build/sorvel inside the current desktop
// session (tests/desktop/session.sh) with private XDG folders, reads its
// console lines, drives its pages through the real bridge, reads windows back
// with xwininfo/xprop, takes screenshots and ends it cleanly.
//
//   const app = await startApp({ env: { SORVEL_API_BASE: base } });
//   await app.ready('main');
//   await app.invoke('main', 'window|show', { label: 'island' });
//   const second = await app.launchSecond(['sorvel://settings/api-keys']);
//   await waitFor(() => app.invoke('main', 'window|is_visible', { label: 'main' }), (v) => v === true);
//   await app.stop();
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const execFileAsync = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
export const binary = process.env.SORVEL_BINARY || path.join(repoRoot, 'build', 'sorvel');
export const IDENTIFIER = 'app.sorvel.desktop';
const MARK = '@@MARK ';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Every limit below only catches a hang: waits end on the state they wait for.
// A busy machine can take several times as long as a quiet one, so each limit a
// test names is stretched by this factor (SORVEL_E2E_SLACK, 4 by default).
export const SLACK = Number(process.env.SORVEL_E2E_SLACK) || 4;
export const limit = (ms) => ms * SLACK;

/** Private XDG folders (and a runtime dir) under one temporary root. */
export function makeXdg(root = mkdtempSync(path.join(tmpdir(), 'sorvel-e2e-'))) {
  const dirs = {
    root,
    data: path.join(root, 'data'),
    config: path.join(root, 'config'),
    cache: path.join(root, 'cache'),
    state: path.join(root, 'state'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  dirs.appData = path.join(dirs.data, IDENTIFIER);
  return dirs;
}

/** Writes `files` ({name: text|object}) into the app-data folder before start. */
export function writeAppData(xdg, files) {
  mkdirSync(xdg.appData, { recursive: true });
  for (const [name, content] of Object.entries(files)) {
    writeFileSync(path.join(xdg.appData, name), typeof content === 'string' ? content : JSON.stringify(content, null, 2));
  }
}

// The driver: pages long-poll it for jobs; everything else is proxied to
// `upstream` (the real API stand-in) when one is given, since the driver takes
// the API base's place in the page policy.
class Driver {
  constructor(upstream) {
    this.upstream = upstream ? new URL(upstream) : null;
    this.queues = new Map(); // window -> [job]
    this.waiters = new Map(); // window -> [res]
    this.pending = new Map(); // id -> {resolve, reject, timer}
    this.nextId = 1;
  }
  async start() {
    this.server = http.createServer((req, res) => this.handle(req, res));
    await new Promise((r) => this.server.listen(0, '127.0.0.1', r));
    this.base = `http://127.0.0.1:${this.server.address().port}`;
    return this.base;
  }
  cors(res) {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
    res.setHeader('Access-Control-Allow-Headers', 'content-type');
  }
  handle(req, res) {
    const url = new URL(req.url, this.base);
    if (!url.pathname.startsWith('/__e2e__/')) return this.proxy(req, res);
    this.cors(res);
    if (req.method === 'OPTIONS') return res.writeHead(204).end();
    if (url.pathname === '/__e2e__/next') {
      const window = url.searchParams.get('window');
      const queue = this.queues.get(window) || [];
      if (queue.length) return this.send(res, queue.shift(), window);
      const list = this.waiters.get(window) || [];
      const waiter = { res, timer: setTimeout(() => this.drop(window, waiter, true), 20000) };
      list.push(waiter);
      this.waiters.set(window, list);
      res.on('close', () => this.drop(window, waiter, false));
      return;
    }
    if (url.pathname === '/__e2e__/done') {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        res.writeHead(204).end();
        let msg;
        try {
          msg = JSON.parse(body);
        } catch {
          return;
        }
        const p = this.pending.get(msg.id);
        if (!p) return;
        this.pending.delete(msg.id);
        clearTimeout(p.timer);
        if (msg.ok) p.resolve(msg.value);
        else p.reject(new PageError(msg.error, msg.code, msg.data));
      });
      return;
    }
    res.writeHead(404).end();
  }
  drop(window, waiter, answer) {
    const list = this.waiters.get(window) || [];
    const i = list.indexOf(waiter);
    if (i < 0) return;
    list.splice(i, 1);
    clearTimeout(waiter.timer);
    if (answer) waiter.res.writeHead(204).end();
  }
  send(res, job, window) {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(job));
    job.sentTo = window;
  }
  run(window, op, args, timeout) {
    const job = { id: this.nextId++, op, args };
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(job.id);
        reject(new Error(`page job ${op} in ${window} timed out after ${limit(timeout)} ms`));
      }, limit(timeout));
      this.pending.set(job.id, { resolve, reject, timer });
      const list = this.waiters.get(window) || [];
      const waiter = list.shift();
      if (waiter) {
        clearTimeout(waiter.timer);
        this.send(waiter.res, job, window);
      } else {
        const queue = this.queues.get(window) || [];
        queue.push(job);
        this.queues.set(window, queue);
      }
    });
  }
  proxy(req, res) {
    if (!this.upstream) {
      this.cors(res);
      return res.writeHead(req.method === 'OPTIONS' ? 204 : 404).end();
    }
    const target = new URL(req.url, this.upstream);
    const headers = { ...req.headers, host: target.host };
    const up = http.request(target, { method: req.method, headers }, (r) => {
      res.writeHead(r.statusCode, r.headers);
      r.pipe(res);
    });
    // A backend out of reach gives the page no answer at all, as without the
    // driver in between: a 502 would be an answer (and sign the user out).
    up.on('error', () => res.destroy());
    req.pipe(up);
  }
  async stop() {
    for (const list of this.waiters.values()) for (const w of list) w.res.destroy();
    for (const p of this.pending.values()) clearTimeout(p.timer);
    this.server.closeAllConnections?.();
    await new Promise((r) => this.server.close(r));
  }
}

/**
 * A rejection coming from the page: `message` is the host's error text;
 * `code` and `data` are there when the host gave the failure a code.
 */
export class PageError extends Error {
  constructor(message, code, data) {
    super(message);
    if (code !== undefined) {
      this.code = code;
      this.data = data ?? null;
    }
  }
}

function envFor(xdg, extra) {
  const env = {
    ...process.env,
    XDG_DATA_HOME: xdg.data,
    XDG_CONFIG_HOME: xdg.config,
    XDG_CACHE_HOME: xdg.cache,
    XDG_STATE_HOME: xdg.state,
    SORVEL_CONSOLE_STDOUT: '1',
    NO_AT_BRIDGE: '1',
    // WebKit's helpers keep writing the shader cache after the app exits, which
    // stalls removing the temporary folders.
    MESA_SHADER_CACHE_DISABLE: 'true',
  };
  for (const [k, v] of Object.entries(extra || {})) {
    if (v === undefined || v === null) delete env[k];
    else env[k] = String(v);
  }
  return env;
}

/**
 * Starts the app. Options:
 *  - env: extra environment (null/undefined deletes a variable)
 *  - args: program arguments
 *  - xdg: folders from makeXdg() (reuse across restarts); default: fresh ones
 *  - appData: files written into the app-data folder first
 *  - script: extra page script text appended after the harness prelude
 *  - drive: false to leave SORVEL_API_BASE alone and skip the driver
 *  - launcher: a command that starts the program itself (e.g. 'xdg-open' with a link as args);
 *    its output is the program's, and stop() ends the program it started
 */
export async function startApp(options = {}) {
  const xdg = options.xdg || makeXdg();
  if (options.appData) writeAppData(xdg, options.appData);
  let driver = null;
  const extraEnv = { ...(options.env || {}) };
  if (options.drive !== false) {
    driver = new Driver(extraEnv.SORVEL_API_BASE);
    extraEnv.SORVEL_API_BASE = await driver.start();
  }
  const prelude = readFileSync(path.join(here, 'prelude.js'), 'utf8')
    .replace("'__SORVEL_E2E_DRIVER__'", JSON.stringify(driver ? driver.base : ''))
    .replace("'__SORVEL_E2E_SLACK__'", String(SLACK));
  const scriptPath = path.join(xdg.root, 'test-script.js');
  writeFileSync(scriptPath, prelude + '\n' + (options.script || ''));
  if (extraEnv.SORVEL_TEST_SCRIPT === undefined) extraEnv.SORVEL_TEST_SCRIPT = scriptPath;
  const env = envFor(xdg, extraEnv);
  const started = process.hrtime.bigint();
  const child = spawn(options.launcher || binary, options.args || [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  return new App(child, xdg, env, driver, started, options);
}

export class App {
  constructor(child, xdg, env, driver, started, options) {
    this.child = child;
    this.xdg = xdg;
    this.env = env;
    this.driver = driver;
    this.startedAt = started;
    this.keep = Boolean(options.xdg);
    this.launched = Boolean(options.launcher);
    this.lines = [];
    this.stderrLines = [];
    this.marks = [];
    this.watchers = new Set();
    this.exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => resolve({ code, signal }));
    });
    this.exitInfo = null;
    this.exited.then((info) => {
      this.exitInfo = info;
      this.notify();
    });
    this.pipe(child.stdout, this.lines, true);
    this.pipe(child.stderr, this.stderrLines, false);
    if (process.env.SORVEL_E2E_VERBOSE) {
      child.stderr.on('data', (d) => process.stderr.write(d));
    }
  }

  pipe(stream, into, stdout) {
    let rest = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      rest += chunk;
      let nl;
      while ((nl = rest.indexOf('\n')) >= 0) {
        const line = rest.slice(0, nl);
        rest = rest.slice(nl + 1);
        into.push(line);
        if (stdout && process.env.SORVEL_E2E_VERBOSE) process.stdout.write(`[app] ${line}\n`);
        const at = line.indexOf(MARK);
        if (at >= 0) {
          try {
            this.marks.push({ ...JSON.parse(line.slice(at + MARK.length)), at: process.hrtime.bigint() });
          } catch {
            // a console line that only looks like a mark
          }
        }
        this.notify();
      }
    });
  }

  notify() {
    for (const w of [...this.watchers]) w();
  }

  /** Waits until `test()` returns something truthy; rejects on timeout or exit. */
  waitUntil(test, { timeout = 15000, what = 'condition' } = {}) {
    return new Promise((resolve, reject) => {
      const check = () => {
        let value;
        try {
          value = test();
        } catch (error) {
          done();
          return reject(error);
        }
        if (value) {
          done();
          return resolve(value);
        }
        if (this.exitInfo) {
          done();
          reject(new Error(`app exited (${JSON.stringify(this.exitInfo)}) while waiting for ${what}\n${this.tail()}`));
        }
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`timed out after ${limit(timeout)} ms waiting for ${what}\n${this.tail()}`));
      }, limit(timeout));
      // Output from the program re-checks at once; conditions on the world
      // outside it (files, peers) also need a clock, or a quiet program would
      // leave them unseen until the timeout.
      const poll = setInterval(check, 50);
      const done = () => {
        clearTimeout(timer);
        clearInterval(poll);
        this.watchers.delete(check);
      };
      this.watchers.add(check);
      check();
    });
  }

  tail(n = 25) {
    return ['--- stdout', ...this.lines.slice(-n), '--- stderr', ...this.stderrLines.slice(-n)].join('\n');
  }

  /** The first stdout line matching `pattern` (string or RegExp), from line `from` on. */
  waitForLine(pattern, { from = 0, timeout, stderr = false } = {}) {
    const source = stderr ? this.stderrLines : this.lines;
    const match = (l) => (typeof pattern === 'string' ? l.includes(pattern) : pattern.test(l));
    return this.waitUntil(() => source.slice(from).find(match), { timeout, what: `line ${pattern}` });
  }

  /** Marks named `name` (optionally of one window, and matching `where`). */
  findMarks(name, { window, where } = {}) {
    return this.marks.filter((m) => m.name === name && (!window || m.window === window) && (!where || where(m.data, m)));
  }

  waitForMark(name, { window, where, timeout, after = -1n } = {}) {
    return this.waitUntil(
      () => this.findMarks(name, { window, where }).find((m) => m.at > after),
      { timeout, what: `mark ${name}${window ? ' in ' + window : ''}` },
    );
  }

  /** Waits for the page of `window` to report DOMContentLoaded (the nth time, counting from 1). */
  ready(window = 'main', { timeout = 40000, count = 1 } = {}) {
    return this.waitUntil(() => this.findMarks('ready', { window })[count - 1], {
      timeout,
      what: `page ready in ${window} (#${count})`,
    });
  }

  /** Runs a prelude op in the page of `window`; resolves with its value, rejects with PageError. */
  page(window, op, args = {}, { timeout = 10000 } = {}) {
    if (!this.driver) throw new Error('started with drive: false');
    return this.driver.run(window, op, args, timeout);
  }

  /** `invoke(cmd, args)` through the page bridge of `window`. */
  invoke(window, cmd, args = {}, options) {
    return this.page(window, 'invoke', { cmd, args }, options);
  }

  /** Subscribes the page of `window` to `event`; deliveries become "event" marks. */
  listen(window, event) {
    return this.page(window, 'listen', { event });
  }

  /** The event marks `window` received for `event`. */
  events(window, event) {
    return this.findMarks('event', { window, where: (d) => d && d.event === event }).map((m) => m.data);
  }

  /** Starts a second process of the app with the same environment; resolves once it has ended. */
  async launchSecond(args = [], { timeout = 15000, env } = {}) {
    const started = Date.now();
    const child = spawn(binary, args, { env: { ...this.env, ...(env || {}) }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), limit(timeout));
    const { code, signal } = await new Promise((r) => child.on('exit', (c, s) => r({ code: c, signal: s })));
    clearTimeout(timer);
    return { code, signal, stdout, stderr, ms: Date.now() - started };
  }

  get pid() {
    return this.launched ? this.programPid() : this.child.pid;
  }

  /** The program's process: the child itself, or the one its launcher started (null until then). */
  programPid() {
    if (!this.launched) return this.child.pid;
    const program = realpathSync(binary);
    const children = (pid) => {
      try {
        return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean).map(Number);
      } catch {
        return [];
      }
    };
    const exe = (pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`);
      } catch {
        return null;
      }
    };
    for (const queue = children(this.child.pid); queue.length; ) {
      const pid = queue.shift();
      if (exe(pid) === program) return pid;
      queue.push(...children(pid));
    }
    return null;
  }

  /** Top-level X windows of this process: [{id, title, width, height, x, y, mapped}]. */
  async windows() {
    return listWindows(this.pid);
  }

  /** The first window of this process titled `title`, waiting for it to exist (and be mapped). */
  async window(title, { mapped = true, timeout = 10000 } = {}) {
    const deadline = Date.now() + limit(timeout);
    for (;;) {
      const found = (await this.windows()).find((w) => w.title === title && (!mapped || w.mapped));
      if (found) return found;
      if (Date.now() > deadline) throw new Error(`no ${mapped ? 'mapped ' : ''}window "${title}"\n${this.tail()}`);
      if (this.exitInfo) throw new Error(`app exited while waiting for window "${title}"\n${this.tail()}`);
      await sleep(100);
    }
  }

  /** Saves a PNG of the whole screen. */
  async screenshot(file) {
    await execFileAsync('import', ['-window', 'root', file]);
    return file;
  }

  /** Sends `signal` (default SIGTERM) and waits for the exit; kills after `timeout`. */
  async stop({ signal = 'SIGTERM', timeout = 10000 } = {}) {
    if (!this.exitInfo) {
      const target = this.launched ? this.programPid() : null;
      const kill = (s) => (target ? process.kill(target, s) : this.child.kill(s));
      kill(signal);
      const timer = setTimeout(() => {
        try {
          kill('SIGKILL');
        } catch {
          // already gone
        }
        this.child.kill('SIGKILL');
      }, limit(timeout));
      await this.exited;
      clearTimeout(timer);
    }
    await this.cleanup();
    return this.exitInfo;
  }

  async cleanup() {
    if (this.driver) {
      await this.driver.stop().catch(() => {});
      this.driver = null;
    }
    // WebKit's helper processes outlive the UI process for a moment.
    await sleep(50);
    if (!this.keep) removeTree(this.xdg.root);
  }

  /** Seconds since spawn at which `mark` arrived. */
  secondsTo(mark) {
    return Number(mark.at - this.startedAt) / 1e9;
  }
}

/** Removes a folder that WebKit's helper processes may still be writing into. */
export function removeTree(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 40, retryDelay: 100 });
  } catch (error) {
    console.error(`could not remove ${dir}: ${error.message}`);
  }
}

/**
 * Reads `read()` every `interval` ms until `ok(value)` holds and resolves to
 * that value; past the limit it rejects with the last value read. With
 * `retry` a failed read does not end the wait: its error stands as the value
 * ({failed}), for things that fail until they exist (a window, a tray item).
 */
export async function waitFor(read, ok, { timeout = 15000, interval = 100, what = 'value', retry = false } = {}) {
  const deadline = Date.now() + limit(timeout);
  for (;;) {
    const value = retry ? await Promise.resolve().then(read).catch((e) => ({ failed: String(e) })) : await read();
    if (ok(value)) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${limit(timeout)} ms waiting for ${what}; last: ${JSON.stringify(value)}`);
    await sleep(interval);
  }
}

/** Top-level X windows (children of the root) that belong to `pid`. */
export async function listWindows(pid) {
  const { stdout } = await execFileAsync('xwininfo', ['-root', '-children']);
  const out = [];
  for (const line of stdout.split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+) (?:"((?:[^"\\]|\\.)*)"|\(has no name\)):.*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
    if (!m) continue;
    const id = m[1];
    const info = await xprop(id, ['_NET_WM_PID']).catch(() => '');
    const p = info.match(/_NET_WM_PID\(CARDINAL\) = (\d+)/);
    if (!p || Number(p[1]) !== pid) continue;
    const attrs = await execFileAsync('xwininfo', ['-id', id]).then((r) => r.stdout, () => '');
    out.push({
      id,
      title: m[2] ?? null,
      width: Number(m[3]),
      height: Number(m[4]),
      x: Number(m[5]),
      y: Number(m[6]),
      mapped: /Map State: IsViewable/.test(attrs),
      depth: Number((attrs.match(/Depth: (\d+)/) || [])[1] || 0),
    });
  }
  return out;
}

/** xprop output for window `id` (optionally only `props`). */
export async function xprop(id, props = []) {
  const { stdout } = await execFileAsync('xprop', ['-id', id, ...props]);
  return stdout;
}

/** The `WM_NORMAL_HINTS` minimum size of window `id`, or null. */
export async function minSize(id) {
  const text = await xprop(id, ['WM_NORMAL_HINTS']);
  const m = text.match(/minimum size: (\d+) by (\d+)/);
  return m ? { width: Number(m[1]), height: Number(m[2]) } : null;
}
