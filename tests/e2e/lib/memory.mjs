// Memory of the app's processes, read from /proc: the host itself and the web
// processes WebKit started for its views (found among its descendants).
import { readFileSync } from 'node:fs';

function children(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

/** `root` and all its descendants, parents before children. */
export function descendants(root) {
  const out = [root];
  for (let i = 0; i < out.length; i += 1) out.push(...children(out[i]));
  return out;
}

/** Anonymous memory of `pid` (smaps_rollup "Anonymous"), KiB; null once it is gone. */
export function anonymousKiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const found = text.match(/^Anonymous:\s+(\d+) kB/m);
    return found ? Number(found[1]) : null;
  } catch {
    return null;
  }
}

/** The web processes under `root` (the command name is cut to 15 characters). */
export function webProcesses(root) {
  return descendants(root).filter((pid) => comm(pid).startsWith('WebKitWebProces'));
}

/**
 * The host's and the main web process's anonymous memory, KiB. Both views share
 * one web process; should there be more, the largest is the main page's.
 */
export function appMemory(hostPid) {
  const web = webProcesses(hostPid)
    .map((pid) => ({ pid, kib: anonymousKiB(pid) }))
    .filter((p) => p.kib !== null)
    .sort((a, b) => b.kib - a.kib);
  return { host: anonymousKiB(hostPid), web: web[0]?.kib ?? null, webPid: web[0]?.pid ?? null, webCount: web.length };
}
