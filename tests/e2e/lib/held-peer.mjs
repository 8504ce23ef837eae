// The desktop peer of held_dbus_peer.py: a D-Bus-activatable link handler
// (and file manager) that holds each call, or answers it after a delay.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const HELD_HANDLER = 'app.sorvel.test.Held';

// Makes the held handler GIO's default for http(s) links in `xdg`, so a launch
// is pending until the peer answers.
export function installHeldHandler(xdg) {
  const apps = path.join(xdg.data, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    path.join(apps, `${HELD_HANDLER}.desktop`),
    `[Desktop Entry]\nType=Application\nName=Held\nExec=/bin/true %u\nDBusActivatable=true\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    path.join(xdg.config, 'mimeapps.list'),
    `[Default Applications]\nx-scheme-handler/http=${HELD_HANDLER}.desktop\nx-scheme-handler/https=${HELD_HANDLER}.desktop\n`,
  );
}

// Starts the peer; `answerAfterMs` answers each call that long after it came
// instead of holding it until SIGUSR1.
export async function startHeldPeer(log, { answerAfterMs } = {}) {
  const args = [path.join(here, 'held_dbus_peer.py'), HELD_HANDLER, log];
  if (answerAfterMs !== undefined) args.push(String(answerAfterMs));
  const child = spawn('/usr/bin/python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => String(d).includes('ready') && resolve());
    child.on('exit', (code) => reject(new Error(`peer exited with ${code}`)));
  });
  return child;
}

// The calls the peer logged, oldest first.
export function heldCalls(log) {
  return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
}
