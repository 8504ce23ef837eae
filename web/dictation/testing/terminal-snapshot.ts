// An ended dictation as the outbox receives it, for the outbox's tests.
import type { TerminalSnapshot } from '../ports';

/** When every fixture session starts. */
export const T0 = Date.UTC(2026, 0, 5, 9, 0, 0);

/** A finished, typed-in session of user "ana"; `fields` override. */
export function terminalSnapshot(id: string, fields: Partial<TerminalSnapshot> = {}): TerminalSnapshot {
  return {
    id,
    userId: 'ana',
    profileId: 'profile-1',
    status: 'done',
    startedAt: new Date(T0),
    endedAt: new Date(T0 + 4200),
    sttDurationSeconds: 4,
    llmTokens: 12,
    finalText: `text of ${id}`,
    insertMethod: 'keyboard',
    targetApp: { bundleId: '/usr/bin/gedit', exeName: 'gedit', windowTitle: 'notes.txt — gedit' },
    ...fields,
  };
}
