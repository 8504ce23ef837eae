// Shared by the browser checks: a wait for the page to stop moving before a
// screenshot or a measurement, instead of a fixed pause.
/**
 * Waits until the page (or one element) stands still: every animation in it
 * that ends has ended, and its box stays the same over a few frames, which
 * also covers springs driven from script.
 */
export const still = (page, selector = 'body') =>
  page.evaluate(async (sel) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const el = document.querySelector(sel);
    const running = el && sel !== 'body' ? el.getAnimations({ subtree: true }) : document.getAnimations();
    const ending = running.filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.allSettled(ending.map((a) => a.finished));
    const box = () => JSON.stringify(document.querySelector(sel)?.getBoundingClientRect());
    for (let same = 0, last = box(); same < 3; ) {
      await frame();
      const now = box();
      same = now === last ? same + 1 : 0;
      last = now;
    }
  }, selector);
