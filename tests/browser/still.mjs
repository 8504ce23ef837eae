// Shared by the browser checks: a wait for the page to stop moving before a
// screenshot or a measurement, instead of a fixed pause.
/**
 * In the page: waits until every animation in `scope` (a selector; the whole
 * document without one) that ends has ended, and the box of `target` then
 * stays the same over a few frames, which also covers springs driven from
 * script. Self-contained, so the end-to-end tests can inject its source.
 */
export async function settleInPage({ target, scope }) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const within = scope ? document.querySelector(scope) : null;
  const running = within ? within.getAnimations({ subtree: true }) : document.getAnimations();
  const ending = running.filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
  await Promise.allSettled(ending.map((a) => a.finished));
  const box = () => JSON.stringify(document.querySelector(target)?.getBoundingClientRect());
  for (let same = 0, last = box(); same < 3; ) {
    await frame();
    const now = box();
    same = now === last ? same + 1 : 0;
    last = now;
  }
}

/** Waits until the page (or one element) stands still, as `settleInPage` tells. */
export const still = (page, selector = 'body') =>
  page.evaluate(settleInPage, { target: selector, scope: selector === 'body' ? null : selector });
