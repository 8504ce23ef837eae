import { vi } from 'vitest';

/**
 * Sets the page's date to noon today, time still moving, so that a date made
 * by the test and the day the page shows it under never straddle midnight.
 * Only `Date` is faked: timers and promises run as they do. Undo with
 * `vi.useRealTimers()`.
 */
export function pinDateAtNoon(): void {
  const noon = new Date();
  noon.setHours(12, 0, 0, 0);
  vi.useFakeTimers({ toFake: ['Date'], shouldAdvanceTime: true });
  vi.setSystemTime(noon);
}
