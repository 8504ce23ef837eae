// The focused application, as the host reports it. Never fails: a dictation
// must start even when the host cannot tell what has the focus.

import { invoke as shellInvoke } from '@/shell/core';
import type { FocusedApp, FocusedAppPort } from './ports';

export const FALLBACK_FOCUSED_APP: FocusedApp = Object.freeze({ bundleId: 'unknown', exeName: 'unknown', windowTitle: '' });

interface HostFocusedApp {
  bundleId?: unknown;
  exeName?: unknown;
  windowTitle?: unknown;
  focusedUrl?: unknown;
}

type Invoke = <T>(cmd: 'platform_get_focused_app') => Promise<T>;

export class PlatformFocusedAppAdapter implements FocusedAppPort {
  constructor(private readonly invoke: Invoke = shellInvoke) {}

  async getFocusedApp(signal?: AbortSignal): Promise<FocusedApp> {
    if (signal?.aborted) throw new Error('Focused app resolution aborted');
    let answer: HostFocusedApp | null = null;
    try {
      answer = await this.invoke<HostFocusedApp | null>('platform_get_focused_app');
    } catch {
      answer = null;
    }
    if (signal?.aborted) throw new Error('Focused app resolution aborted');
    if (!answer || typeof answer !== 'object') return { ...FALLBACK_FOCUSED_APP };
    const app: FocusedApp = {
      bundleId: typeof answer.bundleId === 'string' ? answer.bundleId : '',
      exeName: typeof answer.exeName === 'string' ? answer.exeName : '',
      windowTitle: typeof answer.windowTitle === 'string' ? answer.windowTitle : '',
    };
    if (typeof answer.focusedUrl === 'string') app.focusedUrl = answer.focusedUrl;
    return app;
  }
}
