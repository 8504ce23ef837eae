// Memory of a program and every process it started (web, network and
// sandbox processes), read from /proc.
import { readFileSync, readdirSync } from 'node:fs';

/** `root` and all its descendants, parents before children. */
export function processTree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, ppid] of parents) if (ppid === out[i]) out.push(pid);
  return out;
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// Anonymous and whole PSS, MiB.
export function memory(pids) {
  const rows = [];
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = (key) => Number((text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm')) || [])[1] || 0);
      rows.push({ pid, comm: comm(pid), anon: kb('Pss_Anon') / 1024, pss: kb('Pss') / 1024 });
    } catch {
      // gone meanwhile
    }
  }
  return rows;
}

/** The anonymous PSS of `root` and all its descendants, MiB. */
export function treeAnonMiB(root) {
  return memory(processTree(root)).reduce((sum, row) => sum + row.anon, 0);
}
