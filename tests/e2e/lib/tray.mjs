// The app's StatusNotifier item as the session's watcher stand-in saw it
// registered (tests/desktop/session.sh), its D-Bus properties, and clicks on its menu.
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const clicker = path.join(path.dirname(fileURLToPath(import.meta.url)), 'tray_click.py');

/** Every item registration so far, oldest first, as {name, path}. */
export function registrations() {
  const log = process.env.SORVEL_TRAY_LOG;
  if (!log) throw new Error('needs the tray stand-in of tests/desktop/session.sh');
  return readFileSync(log, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line))
    .filter((e) => e.event === 'register-item')
    .map((e) => (e.arg.startsWith('/') ? { name: e.sender, path: e.arg } : { name: e.arg, path: '/StatusNotifierItem' }));
}

/** The newest registered item, or null. */
export const registered = () => registrations().at(-1) ?? null;

/** One org.kde.StatusNotifierItem property as gdbus prints it, e.g. "(<'sorvel-idle'>,)". */
export async function itemProperty(item, name) {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', item.name, '--object-path', item.path, '--method',
    'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name]);
  return stdout.trim();
}

/** Clicks the menu item `label` of the newest tray item: {clicked: label}, or {clicked: null, labels}. */
export async function clickTray(label) {
  const log = process.env.SORVEL_TRAY_LOG;
  if (!log) throw new Error('needs the tray stand-in of tests/desktop/session.sh');
  const { stdout } = await run('/usr/bin/python3', [clicker, log, label]);
  return JSON.parse(stdout);
}
