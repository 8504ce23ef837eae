// The app's StatusNotifier item as the session's watcher stand-in saw it
// registered (tests/desktop/session.sh), and its D-Bus properties.
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { promisify } from 'node:util';

const run = promisify(execFile);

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
