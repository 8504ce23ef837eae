// For web tests against the backend stand-in: an account signed up through
// the host's HTTP facility, and an ended session as endSession takes it.
import { expect } from 'vitest';

import { apiFetch } from './api-fetch';

/** Signs up `email`; the host then holds its session cookie. */
export async function signUp(apiBase: string, email = 'ana@example.test'): Promise<void> {
  const res = await apiFetch(`${apiBase}/api/auth/sign-up/email`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email, password: 'correct horse', name: email, locale: 'en', callbackURL: 'https://sorvel.app/en/verify-email' }),
  });
  expect(res.status).toBe(200);
  await res.text();
}

export function endedSession(id: string, startedAt: Date, finalText = `text ${id}`) {
  return {
    id,
    startedAt,
    endedAt: new Date(startedAt.getTime() + 4000),
    status: 'done' as const,
    profileId: null,
    finalText,
    insertMethod: 'keystrokes' as const,
    sttDurationSeconds: 4,
    llmTokens: 0,
    sttSource: 'discovery' as const,
    targetApp: { bundleId: '/usr/bin/gedit', exeName: 'gedit', name: 'notes', focusedUrl: null },
  };
}
