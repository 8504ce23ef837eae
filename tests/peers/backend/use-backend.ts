// One in-process backend stand-in per test file, back to its starting state
// before each test so no test sees another's accounts, faults or records.
import { afterAll, beforeAll, beforeEach } from 'vitest';

import { startBackend, type Backend, type BackendOptions, type BackendSettings } from './server';

/** Its members are usable once the file's tests run. */
export function useBackend(options: BackendOptions = {}): Backend {
  let running: Backend | undefined;
  let initial: BackendSettings;
  beforeAll(async () => {
    running = await startBackend(options);
    initial = structuredClone(running.settings);
  });
  afterAll(() => running?.close());
  beforeEach(async () => {
    const b = live();
    await b.comeUp();
    b.store.reset();
    b.faults.clear();
    b.log.length = 0;
    b.calls.length = 0;
    Object.assign(b.settings, structuredClone(initial));
  });
  const live = () => {
    if (!running) throw new Error('backend stand-in is not running');
    return running;
  };
  return {
    get url() {
      return live().url;
    },
    get store() {
      return live().store;
    },
    get faults() {
      return live().faults;
    },
    get log() {
      return live().log;
    },
    get calls() {
      return live().calls;
    },
    get settings() {
      return live().settings;
    },
    goDown: () => live().goDown(),
    comeUp: () => live().comeUp(),
    close: () => live().close(),
  };
}
