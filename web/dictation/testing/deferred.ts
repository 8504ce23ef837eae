// A promise settled by hand, so a test decides when a port answers.
import { deferred, flush, type Deferred } from '@/shell/fake';

export { flush, type Deferred };

export function createDeferred<T>(): Deferred<T> {
  const pending = deferred<T>();
  // Rejections a test never awaits must not surface as unhandled.
  pending.promise.catch(() => {});
  return pending;
}
