import { afterEach, describe, expect, it } from 'vitest';

import { publishDictationAction, publishDictationStream, subscribeWithReplay } from '@/app/broadcast-channels';
import { flush, installFakeShell, uninstallFakeShell } from '@/shell/fake';
import {
  countWords,
  createDictationStreamPublisher,
  listenDictationActions,
  parseDictationAction,
  type DictationStreamMessage,
} from './dictation-stream';
import type { SttFailureClass } from './speech/stt-keys';
import type { DictationSnapshot, DictationState, TerminalSnapshot } from './ports';

const T0 = Date.UTC(2026, 0, 5, 9, 0, 0);

function snap(state: DictationState, sessionId: string | undefined, fields: Partial<DictationSnapshot> = {}): DictationSnapshot {
  return { state, sessionId, transcript: '', refinementPreview: '', history: [], ...fields };
}

function ended(id: string, status: TerminalSnapshot['status'], endedAtMs: number, fields: Partial<TerminalSnapshot> = {}): TerminalSnapshot {
  return {
    id,
    userId: 'ana',
    profileId: 'p1',
    status,
    startedAt: new Date(T0),
    endedAt: new Date(endedAtMs),
    sttDurationSeconds: 2,
    llmTokens: 0,
    targetApp: { bundleId: 'gedit', exeName: 'gedit', windowTitle: 'notes' },
    ...fields,
  };
}

type Step = [DictationSnapshot, (string | null)?, (SttFailureClass | null)?];

function run(steps: Step[]) {
  const sent: DictationStreamMessage[] = [];
  const publisher = createDictationStreamPublisher((m) => sent.push(m));
  for (const [snapshot, profile = 'Email', failure = null] of steps) publisher.publishActorSnapshot(snapshot, profile, failure);
  return { sent, publisher };
}

// Field order is part of the wire format, so messages are compared as text.
const asText = (messages: unknown[]) => messages.map((m) => JSON.stringify(m));
const state = (status: DictationState, profileName: string | null = 'Email', sttFailure: SttFailureClass | null = null) => ({
  kind: 'state',
  status,
  profileName,
  sttFailure,
});

describe('publishActorSnapshot', () => {
  const done = ended('s1', 'done', T0 + 2000, { finalText: 'un deux  trois', insertMethod: 'keyboard' });
  const rows: { name: string; steps: Step[]; messages: unknown[] }[] = [
    {
      name: 'transcript and preview changes send nothing',
      steps: [
        [snap('preparing', 's1')],
        [snap('recording', 's1')],
        [snap('recording', 's1', { transcript: 'un' })],
        [snap('refining', 's1', { transcript: 'un deux', refinementPreview: 'Un' })],
        [snap('refining', 's1', { transcript: 'un deux', refinementPreview: 'Un deux.' })],
      ],
      messages: [state('preparing'), state('recording'), state('refining')],
    },
    {
      name: 'an inserted dictation: state then one result, however often its record is seen',
      steps: [
        [snap('inserting', 's1')],
        [snap('completed', 's1', { terminal: done })],
        [snap('completed', 's1', { terminal: done })],
        [snap('completed', 's1')],
      ],
      messages: [
        state('inserting'),
        state('completed'),
        { kind: 'result', outcome: 'inserted', wordCount: 3, occurredAtMs: T0 + 2000 },
      ],
    },
    {
      name: 'a lost microphone that still inserted',
      steps: [[snap('completed', 's1', { terminal: ended('s1', 'done', T0 + 10, { finalText: 'moitié', failureReason: 'audio_lost', insertMethod: 'clipboard' }) })]],
      messages: [state('completed'), { kind: 'result', outcome: 'inserted', wordCount: 1, occurredAtMs: T0 + 10 }],
    },
    {
      name: 'an empty insertion counts no words',
      steps: [[snap('completed', 's1', { terminal: ended('s1', 'done', T0, { finalText: '', insertMethod: 'keyboard' }) })]],
      messages: [state('completed'), { kind: 'result', outcome: 'inserted', wordCount: 0, occurredAtMs: T0 }],
    },
    {
      name: 'a failed insertion carries its text',
      steps: [
        [
          snap('failed', 's1', {
            error: { reason: 'insertion_failed', message: 'XTest refused the key' },
            terminal: ended('s1', 'failed', T0 + 5, { finalText: 'texte perdu', failureReason: 'insertion_failed' }),
          }),
        ],
      ],
      messages: [
        state('failed'),
        { kind: 'result', outcome: 'insert_failed', wordCount: 2, occurredAtMs: T0 + 5, finalText: 'texte perdu' },
      ],
    },
    {
      name: 'cancelled, start failure and speech timeout give no result',
      steps: [
        [snap('cancelled', 's1', { terminal: ended('s1', 'cancelled', T0, { cancelReason: 'esc' }) })],
        [snap('preparing', 's2')],
        [snap('failed', 's2', { error: { reason: 'start_failed', message: 'no microphone' } })],
        [snap('preparing', 's3')],
        [snap('failed', 's3', { error: { reason: 'stt_timeout', message: 'late' }, terminal: ended('s3', 'failed', T0, { failureReason: 'stt_timeout' }) })],
      ],
      messages: [state('cancelled'), state('preparing'), state('failed'), state('preparing'), state('failed')],
    },
    {
      name: 'the speech-key failure rides only on "failed"',
      steps: [
        [snap('preparing', 's1'), 'Email', 'network'],
        [snap('failed', 's1', { error: { reason: 'start_failed', message: 'Soniox key rejected' } }), 'Email', 'invalid_key'],
        [snap('preparing', 's2'), 'Email', 'invalid_key'],
      ],
      messages: [state('preparing'), state('failed', 'Email', 'invalid_key'), state('preparing')],
    },
    {
      name: 'a new profile name is a new state',
      steps: [
        [snap('preparing', 's1'), null],
        [snap('recording', 's1'), 'Chat'],
        [snap('recording', 's1'), 'Chat'],
      ],
      messages: [state('preparing', null), state('recording', 'Chat')],
    },
    {
      name: 'idle with no profile and no failure matches the initial state',
      steps: [[snap('idle', undefined), null, null]],
      messages: [],
    },
    {
      name: 'a second failure in a row is sent again, a re-publication of the same one is not',
      steps: [
        [snap('failed', 's2', { error: { reason: 'stt_timeout', message: 'late' }, terminal: ended('s2', 'failed', T0, { failureReason: 'stt_timeout' }) })],
        [snap('failed', 's2', { error: { reason: 'stt_timeout', message: 'late' } })],
        [snap('failed', 's2', { error: { reason: 'stt_timeout', message: 'late' }, transcript: 'background text' })],
        // The session behind it fails too.
        [snap('failed', 's2', { error: { reason: 'unknown', message: 'boom' }, terminal: ended('s1', 'failed', T0 + 1, { failureReason: 'unknown' }) })],
        // And a press that failed at once, for a new session.
        [snap('failed', 's3', { error: { reason: 'start_failed', message: 'no microphone' } })],
      ],
      messages: [state('failed'), state('failed'), state('failed')],
    },
  ];

  it.each(rows)('$name', ({ steps, messages }) => {
    expect(asText(run(steps).sent)).toEqual(asText(messages));
  });
});

describe('replay and dismissal', () => {
  const failedAt = T0 + 700;
  const insertFailed = snap('failed', 's1', {
    error: { reason: 'insertion_failed', message: 'no' },
    terminal: ended('s1', 'failed', failedAt, { finalText: 'à copier', failureReason: 'insertion_failed' }),
  });
  const initial = { state: { status: 'idle', profileName: null }, result: null };
  const failedResult = { outcome: 'insert_failed', wordCount: 2, occurredAtMs: failedAt, finalText: 'à copier' };
  const rows: { name: string; steps: Step[]; then?: (p: ReturnType<typeof run>['publisher']) => void; snapshot: unknown }[] = [
    { name: 'before anything', steps: [], snapshot: initial },
    { name: 'with a pending result', steps: [[insertFailed]], snapshot: { state: { status: 'failed', profileName: 'Email', sttFailure: null }, result: failedResult } },
    {
      name: 'after the result was dismissed',
      steps: [[insertFailed]],
      then: (p) => p.dismissResult(failedAt),
      snapshot: { state: { status: 'failed', profileName: 'Email', sttFailure: null }, result: null },
    },
    {
      name: 'once a new session starts',
      steps: [[insertFailed], [snap('preparing', 's2')]],
      snapshot: { state: { status: 'preparing', profileName: 'Email', sttFailure: null }, result: null },
    },
    {
      name: 'once the actor went idle',
      steps: [[insertFailed], [snap('idle', undefined)]],
      snapshot: { state: { status: 'idle', profileName: 'Email', sttFailure: null }, result: null },
    },
    { name: 'after a reset', steps: [[insertFailed]], then: (p) => p.reset(), snapshot: initial },
  ];

  it.each(rows)('replays the summary $name', ({ steps, then, snapshot }) => {
    const { sent, publisher } = run(steps);
    then?.(publisher);
    sent.length = 0;
    publisher.replay();
    expect(asText(sent)).toEqual(asText([{ kind: 'replay', snapshot }]));
  });

  it('withdraws only the pending insertion failure it is asked about', () => {
    const inserted = snap('completed', 's2', { terminal: ended('s2', 'done', T0 + 900, { finalText: 'ok', insertMethod: 'keyboard' }) });
    const { sent, publisher } = run([[insertFailed]]);
    sent.length = 0;
    publisher.dismissResult(failedAt + 1);
    expect(sent).toEqual([]);
    publisher.dismissResult(failedAt);
    publisher.dismissResult(failedAt);
    expect(asText(sent)).toEqual(asText([{ kind: 'result-dismissed', outcome: 'insert_failed', occurredAtMs: failedAt }]));

    const other = run([[inserted]]);
    other.sent.length = 0;
    other.publisher.dismissResult(T0 + 900);
    expect(other.sent).toEqual([]);
  });

  it('after a reset, the same session’s record is a result again', () => {
    const { sent, publisher } = run([[insertFailed]]);
    publisher.reset();
    sent.length = 0;
    publisher.publishActorSnapshot(insertFailed, 'Email', null);
    expect(sent.map((m) => m.kind)).toEqual(['state', 'result']);
  });
});

describe('countWords', () => {
  it.each([
    ['', 0],
    ['   ', 0],
    [' a\tb c ', 3],
    ['a\u00A0b', 2],
    ['a\u3000b', 2],
    ['first\n\nsecond', 2],
    ['日本語', 1],
    ['a\u200Bb', 1],
  ])('%j has %i words', (text, words) => {
    expect(countWords(text)).toBe(words);
  });
});

describe('dictation actions', () => {
  it.each([
    [{ kind: 'request-replay' }, { kind: 'request-replay' }],
    [{ kind: 'dismiss-result', outcome: 'insert_failed', occurredAtMs: 1700 }, { kind: 'dismiss-result', outcome: 'insert_failed', occurredAtMs: 1700 }],
    [{ kind: 'dismiss-result', occurredAtMs: '1700' }, null],
    [{ kind: 'dismiss-result', occurredAtMs: Number.NaN }, null],
    [{ kind: 'dismiss-result' }, null],
    [{ kind: 'close-island', occurredAtMs: 1700 }, null],
    [{ occurredAtMs: 1700 }, null],
    ['request-replay', null],
    [null, null],
  ])('%j is read as %j', (message, action) => {
    expect(parseDictationAction(message)).toEqual(action);
  });
});

describe('over the broadcast channels', () => {
  afterEach(() => uninstallFakeShell());

  it('an island that starts late gets the current state and result, and dismisses through the main window', async () => {
    const shell = installFakeShell();
    const publisher = createDictationStreamPublisher(publishDictationStream);
    const dismissed: number[] = [];
    await listenDictationActions({
      replay: () => publisher.replay(),
      dismiss: (ms) => {
        dismissed.push(ms);
        publisher.dismissResult(ms);
      },
    });
    const failedAt = T0 + 42;
    publisher.publishActorSnapshot(
      snap('failed', 's1', {
        error: { reason: 'insertion_failed', message: 'no' },
        terminal: ended('s1', 'failed', failedAt, { finalText: 'à copier', failureReason: 'insertion_failed' }),
      }),
      'Email',
      null,
    );

    const seen: unknown[] = [];
    const follow = shell.as('island', () => subscribeWithReplay('dictation', (m) => seen.push(m)));
    await follow.ready;
    await flush();
    expect(seen).toEqual([
      {
        kind: 'replay',
        snapshot: {
          state: { status: 'failed', profileName: 'Email', sttFailure: null },
          result: { outcome: 'insert_failed', wordCount: 2, occurredAtMs: failedAt, finalText: 'à copier' },
        },
      },
    ]);

    shell.as('island', () => {
      publishDictationAction({ kind: 'close-island', occurredAtMs: failedAt });
      publishDictationAction({ kind: 'dismiss-result', outcome: 'insert_failed', occurredAtMs: failedAt });
    });
    await flush();
    expect(dismissed).toEqual([failedAt]);
    expect(seen.slice(1)).toEqual([{ kind: 'result-dismissed', outcome: 'insert_failed', occurredAtMs: failedAt }]);
    follow.stop();
  });
});
