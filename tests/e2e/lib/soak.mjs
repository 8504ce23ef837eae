// What a soak needs beyond a dictation: readings of memory taken after the
// web process's garbage has been collected, and once they have settled.
import { waitFor } from './app.mjs';
import { appMemory } from './memory.mjs';

/**
 * JavaScriptCore's own switches, in the web process for this run only: every
 * collection is a full one (so the first after a dictation frees all of its
 * garbage, not only the young), and each is logged on the app's stderr,
 * "[GC<heap>: … => <live>kb, … END]", which the reading waits for.
 */
export const COLLECT_GARBAGE_ENV = { JSC_useGenerationalGC: '0', JSC_logGC: '1' };

/**
 * The script engine without its JIT, for readings of what the page keeps: the
 * JIT's compiled code and profiles grow over the first hundred or so
 * dictations (by 10 to 15 MiB, with passing peaks of several MiB while a tier
 * compiles) and then level off, a warm-up bounded by the page's code, not by
 * the work, that would hide what a dictation leaves behind.
 */
export const WITHOUT_JIT_ENV = { JSC_useJIT: '0' };

const END = /^\[GC<(0x[0-9a-f]+)>: .*=> (\d+)kb, .*END\]$/;

/** The page's heap: of the heaps that log, the one that collects most (the web process's main one). */
function collections(lines, from = 0) {
  const byHeap = new Map();
  for (let i = from; i < lines.length; i += 1) {
    const found = END.exec(lines[i]);
    if (!found) continue;
    const list = byHeap.get(found[1]) ?? [];
    list.push({ line: i, liveKiB: Number(found[2]) });
    byHeap.set(found[1], list);
  }
  return byHeap;
}

/**
 * The host's and the main web process's anonymous memory (KiB), and the
 * page's live script heap after a full collection that began after this call:
 * read once two readings a moment apart agree within `within` KiB (the
 * allocators give freed pages back a little after a collection).
 */
export async function settledMemory(app, { within = 64 } = {}) {
  const from = app.stderrLines.length;
  const all = collections(app.stderrLines);
  const heap = [...all.entries()].sort((a, b) => b[1].length - a[1].length)[0]?.[0];
  if (!heap) throw new Error('no collection logged: did JSC_logGC reach the web process?');
  const collected = await app.waitUntil(() => collections(app.stderrLines, from).get(heap)?.[0], {
    what: 'a full collection of the page heap',
    timeout: 30000,
  });
  let last = appMemory(app.pid);
  const reading = await waitFor(
    async () => {
      const now = appMemory(app.pid);
      const steady = Math.abs(now.host - last.host) <= within && Math.abs(now.web - last.web) <= within;
      last = now;
      return steady ? now : null;
    },
    (value) => value !== null,
    { what: 'the memory readings to settle', interval: 250, timeout: 20000 },
  );
  return { ...reading, liveKiB: collected.liveKiB };
}
