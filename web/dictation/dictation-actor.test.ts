// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  abortable,
  buildTranscriptionOptions,
  createSessionId,
  insertionTimeLimitMs,
  resolveLanguages,
  sttDurationSeconds,
  waitFor,
} from './dictation-helpers';
import { START_GATE_LIMIT_MS, type DictationProfile } from './ports';
import { createActorHarness, flush, TEST_PROFILE, type ActorHarness } from './testing';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

const polishing: DictationProfile = { ...TEST_PROFILE, cleanupEnabled: true };

/** Press, record, say something, release and let the session run to its end. */
async function dictate(h: ActorHarness, words = 'bonjour'): Promise<void> {
  await h.pressAndRecord();
  await h.speak(words);
  await h.clock.advance(400);
  const { released } = await h.releaseAndTail();
  await released;
}

describe('release', () => {
  interface Row {
    name: string;
    /** Between the arrivals of the press and the release. */
    heldMs: number;
    prepMs?: number;
    tokens?: Array<[string, boolean]>;
    firstChunk?: boolean;
    wallStep?: number;
    /** How long before its arrival the host heard the press / the release. */
    pressLateMs?: number;
    releaseLateMs?: number;
    status: 'done' | 'cancelled';
    recorded: boolean;
  }
  const rows: Row[] = [
    { name: 'short and silent', heldMs: 150, status: 'cancelled', recorded: true },
    { name: 'short with provisional text', heldMs: 150, tokens: [['a', false]], status: 'done', recorded: true },
    { name: 'short with committed text', heldMs: 150, tokens: [['a', true]], status: 'done', recorded: true },
    { name: 'held long enough, silent', heldMs: 200, status: 'done', recorded: true },
    // The held time is taken when the release arrives, not after a slow preparation.
    { name: 'short tap during slow preparation', heldMs: 50, prepMs: 250, status: 'cancelled', recorded: false },
    { name: 'long press during slow preparation', heldMs: 260, prepMs: 400, status: 'done', recorded: false },
    { name: 'released before the first chunk', heldMs: 400, firstChunk: false, status: 'done', recorded: false },
    // A wall-clock step must not turn a tap into a long press.
    { name: 'short tap across a wall-clock step', heldMs: 100, wallStep: 60_000, status: 'cancelled', recorded: true },
    // The held time is the one between the keys as the host heard them.
    { name: 'short tap whose release came late', heldMs: 230, releaseLateMs: 80, status: 'cancelled', recorded: true },
    { name: 'long press whose press came late', heldMs: 170, pressLateMs: 60, status: 'done', recorded: true },
    { name: 'short tap, a key time off the clock is not believed', heldMs: 150, pressLateMs: 5_000, status: 'cancelled', recorded: true },
  ];

  it.each(rows)('$name', async (row) => {
    const h = createActorHarness();
    if (row.prepMs) h.platform.profile.manual = true;
    const heard = (late?: number) => (late === undefined ? undefined : h.clock.now() - late);
    void h.actor.send('press', heard(row.pressLateMs));
    await flush();
    if (row.firstChunk !== false) h.audio.last.push();
    await flush();
    for (const [text, isFinal] of row.tokens ?? []) await h.speak(text, isFinal);
    if (row.wallStep) h.clock.stepWall(row.wallStep);
    await h.clock.advance(row.heldMs);
    const released = h.actor.send('release', heard(row.releaseLateMs));
    await flush();
    if (row.prepMs) {
      await h.clock.advance(row.prepMs - row.heldMs);
      h.platform.profile.last.resolve({ ...TEST_PROFILE });
      await flush();
    }
    await h.clock.advance(300);
    await released;

    const [terminal, ...more] = h.recorder.terminals();
    expect(more).toEqual([]);
    expect(terminal.status).toBe(row.status);
    if (row.status === 'cancelled') {
      expect(terminal.cancelReason).toBe('short_release');
      expect(h.insertion.texts).toEqual([]);
      expect(h.recorder.states().slice(-2)).toEqual(['cancelling', 'cancelled']);
    } else {
      expect(h.insertion.texts).toEqual(['bonjour le monde']);
      expect(h.recorder.last.state).toBe('completed');
    }
    expect(h.recorder.states().includes('recording')).toBe(row.recorded);
    expect(h.audio.last.stopped).toBe(true);
    expect(h.actor.hasActiveSession()).toBe(false);
  });

  // The tail's end goes to the capture, counted from the key as the host
  // heard it: the message's way to the page is not added to it.
  it('counts the tail from the release as the host heard it', async () => {
    const h = createActorHarness();
    await h.pressAndRecord();
    await h.speak('salut');
    const heardAt = h.clock.now() - 40;
    void h.actor.send('release', heardAt);
    await flush();
    expect(h.audio.last.stopUntil).toEqual([heardAt + 300]);
    await h.clock.advance(259);
    expect(h.audio.last.stopped).toBe(false);
    await h.clock.advance(1);
    expect(h.audio.last.stopped).toBe(true);
  });

  it('readies the typing at the release, while the tail is captured, and not for a tap', async () => {
    const h = createActorHarness();
    await h.pressAndRecord();
    await h.speak('salut');
    void h.actor.send('release');
    await flush();
    expect(h.insertion.prepares).toBe(1);
    expect(h.log).not.toContain('look-ahead');
    await h.clock.advance(300);
    expect(h.log).toContain('look-ahead');

    const tap = createActorHarness();
    void tap.actor.send('press');
    await flush();
    await tap.clock.advance(50);
    await tap.actor.send('release');
    expect(tap.insertion.prepares).toBe(0);
  });

  it('keeps capturing for the tail before stopping the audio', async () => {
    const h = createActorHarness();
    await h.pressAndRecord();
    await h.speak('salut');
    void h.actor.send('release');
    await flush();
    await h.clock.advance(299);
    expect(h.recorder.last.state).toBe('finalizing');
    expect(h.audio.last.stopped).toBe(false);
    h.audio.last.push();
    await h.clock.advance(1);
    expect(h.audio.last.stopped).toBe(true);
    expect(h.transcription.last.chunksRead).toHaveLength(2);
    expect(h.clock.waits.slice(0, 2)).toEqual([START_GATE_LIMIT_MS, 300]);
  });

  it('asks for the final transcript the moment the audio has ended, never before the tail reached the stream', async () => {
    const h = createActorHarness();
    await h.pressAndRecord();
    await h.speak('salut');
    const source = h.audio.last;
    // The host's stop answers late: the tail's last chunk is still on its way.
    let endAudio!: () => void;
    const stop = source.stop.bind(source);
    source.stop = () => new Promise<void>((resolve) => (endAudio = () => void stop().then(resolve)));
    let readAtFinalize: number | undefined;
    const stream = h.transcription.last;
    h.transcription.finalizePort.auto = () => {
      readAtFinalize = stream.chunksRead.length;
      return { text: 'salut' };
    };
    void h.actor.send('release');
    await flush();
    await h.clock.advance(300);
    expect(h.log).not.toContain('finalize');
    source.push();
    endAudio();
    await flush();
    expect(readAtFinalize).toBe(2);
    expect(h.log.filter((entry) => entry === 'finalize')).toHaveLength(1);
  });

  // The insertion's questions run beside the finalisation, unless polishing
  // came between: by then the focus may have moved, so they are asked again.
  it.each([
    { name: 'without polishing', profile: TEST_PROFILE, handedOver: true },
    { name: 'after polishing', profile: polishing, handedOver: false },
  ])('hands the look-ahead asked at the end of the tail to the insertion, $name', async ({ profile, handedOver }) => {
    const h = createActorHarness({ withRefinement: true });
    h.platform.profileValue = profile;
    h.transcription.finalizePort.manual = true;
    await h.pressAndRecord();
    await h.speak('salut');
    await h.clock.advance(400);
    const { released } = await h.releaseAndTail();
    await flush();
    expect(h.insertion.lookAheads).toHaveLength(1);
    h.transcription.finalizePort.last.resolve({ text: 'salut' });
    await released;
    expect(h.insertion.port.last.args.ahead).toBe(handedOver ? h.insertion.lookAheads[0] : undefined);
  });

  it('ignores a release when nothing is held, and a press while a session is held', async () => {
    const h = createActorHarness();
    await h.actor.send('release');
    expect(h.recorder.snapshots).toEqual([]);
    await h.pressAndRecord();
    await h.actor.send('press');
    expect(h.audio.sources).toHaveLength(1);
    expect(h.recorder.last.state).toBe('recording');
  });
});

describe('live transcript', () => {
  it('shows committed text followed by the latest provisional text', async () => {
    const h = createActorHarness();
    await h.pressAndRecord();
    h.transcription.last.emit([
      { text: 'Bon', isFinal: true },
      { text: 'jour', isFinal: false },
    ]);
    await flush();
    expect(h.recorder.last.transcript).toBe('Bonjour');
    h.transcription.last.emit([{ text: 'jour ', isFinal: true }, { text: 'à', isFinal: false }]);
    await flush();
    expect(h.recorder.last.transcript).toBe('Bonjour à');
  });

  it('survives a failing token stream and still finalises', async () => {
    const h = createActorHarness();
    await h.pressAndRecord();
    await h.speak('salut ');
    h.transcription.last.failTokens(new Error('socket reset'));
    await flush();
    expect(console.warn).toHaveBeenCalledWith('[dictation] live transcript pump interrupted', expect.any(Error));
    const { released } = await h.releaseAndTail();
    await released;
    expect(h.recorder.terminals().map((t) => t.status)).toEqual(['done']);
  });
});

describe('listeners that wait for the start', () => {
  function laterStates(h: ActorHarness): string[] {
    const seen: string[] = [];
    h.actor.subscribe((s) => seen.push(s.state), { afterStart: true });
    return seen;
  }

  it('get the press and the recording once the audio flows, in order; the others got them at once', async () => {
    const h = createActorHarness();
    h.transcription.holdFlow = true;
    const seen = laterStates(h);
    await h.pressAndRecord();
    expect(h.recorder.states()).toEqual(['preparing', 'recording']);
    expect(seen).toEqual([]);
    h.transcription.last.flow();
    await flush();
    expect(seen).toEqual(['preparing', 'recording']);
    await h.speak('salut');
    expect(seen).toEqual(['preparing', 'recording', 'recording']);
  });

  it('get what was held at the limit when the audio does not flow', async () => {
    const h = createActorHarness();
    h.transcription.holdFlow = true;
    const seen = laterStates(h);
    await h.pressAndRecord();
    await h.clock.advance(START_GATE_LIMIT_MS - 1);
    expect(seen).toEqual([]);
    await h.clock.advance(1);
    expect(seen).toEqual(['preparing', 'recording']);
  });

  it('get a start that ends early at once, after what was held', async () => {
    const h = createActorHarness();
    h.transcription.holdFlow = true;
    h.platform.focusedApp.manual = true;
    const seen = laterStates(h);
    void h.actor.send('press');
    await flush();
    await h.actor.send('escape');
    expect(seen).toEqual(['preparing', 'cancelling', 'cancelled']);
  });
});

describe('preparation', () => {
  it('calls the ports in order and builds the speech options', async () => {
    const h = createActorHarness({ withRefinement: true });
    h.platform.profileValue = { ...polishing, languages: ['de'] };
    h.platform.dictionary = [{ id: 'd', term: 'Kubernetes', variants: ['kuber netes'] }];
    h.platform.snippets = [{ id: 's', triggerPhrase: 'ma signature', expansion: 'Jean', caseSensitive: false }];
    h.transcription.finalText = { text: 'kuber netes et ma signature', language: 'de' };
    await dictate(h);
    // The speech stream opens beside the focused-app query; its options follow the profile.
    expect(h.log).toEqual(['mic', 'transcribe', 'focus', 'profile', 'options', 'look-ahead', 'finalize', 'refine', 'insert']);
    expect(h.transcription.port.last.args.options).toEqual({
      languageHints: ['de'],
      lockLanguage: true,
      dictionaryEntries: h.platform.dictionary,
      snippetTriggers: ['ma signature'],
    });
    // Dictionary first, then the snippets, which are read again after the release.
    expect(h.refinement.last.text).toBe('Kubernetes et Jean');
    expect(h.platform.snippetReads).toEqual(['profile-default', 'profile-default']);
    expect(h.refinement.last.userId).toBe('user-1');
  });

  it('asks for the microphone, the speech stream and the focused app before it publishes the press', () => {
    const h = createActorHarness();
    const seen: string[][] = [];
    h.actor.subscribe(() => seen.push([...h.log]));
    void h.actor.send('press');
    expect(seen[0]).toEqual(['mic', 'transcribe', 'focus']);
    expect(h.recorder.states()).toEqual(['preparing']);
  });

  it.each([
    { name: 'profile languages', profile: ['de', 'it'], defaults: ['en'], expected: ['de', 'it'], lock: false },
    { name: 'defaults when the profile has none', profile: [], defaults: ['en'], expected: ['en'], lock: true },
    { name: 'French and English when neither', profile: [], defaults: [], expected: ['fr', 'en'], lock: false },
  ])('languages: $name', ({ profile, defaults, expected, lock }) => {
    expect(resolveLanguages(profile, defaults)).toEqual(expected);
    const options = buildTranscriptionOptions({ ...TEST_PROFILE, languages: profile }, defaults, [], []);
    expect(options.languageHints).toEqual(expected);
    expect('lockLanguage' in options).toBe(lock);
  });

  it('aborts a stream that opens after the session was cancelled, and never pumps it', async () => {
    const h = createActorHarness();
    h.transcription.port.manual = true;
    void h.actor.send('press');
    await flush();
    h.audio.last.push();
    await h.actor.send('escape');
    const late = h.transcription.open(h.transcription.port.last.args.audio);
    h.transcription.port.last.resolve(late);
    await flush();
    late.emit([{ text: 'fantôme', isFinal: true }]);
    await flush();
    expect(late.abortCalls).toBe(1);
    expect(h.recorder.states()).toEqual(['preparing', 'cancelling', 'cancelled']);
    expect(h.recorder.snapshots.every((s) => s.transcript === '')).toBe(true);
    expect(h.audio.last.stopped).toBe(true);
  });

  it.each([
    {
      name: 'escape during the focused-app query',
      act: async (h: ActorHarness) => {
        h.platform.focusedApp.manual = true;
        void h.actor.send('press');
        await flush();
        await h.actor.send('escape');
      },
      state: 'cancelled',
    },
    {
      name: 'no profile applies',
      act: async (h: ActorHarness) => {
        h.platform.profile.auto = () => Promise.reject(new Error('no profile resolved'));
        await h.actor.send('press');
      },
      state: 'failed',
    },
  ])('closes the stream it opened beside the preparation: $name', async ({ act, state }) => {
    const h = createActorHarness();
    await act(h);
    await flush();
    expect(h.transcription.streams).toHaveLength(1);
    expect(h.transcription.last.abortCalls).toBe(1);
    expect(h.transcription.port.last.args.options).toBeUndefined();
    expect(h.transcription.port.last.args.optionsError).toBeDefined();
    expect(h.recorder.last.state).toBe(state);
  });

  it('publishes a cancellation without a record when the profile was not known yet', async () => {
    const h = createActorHarness();
    h.platform.profile.manual = true;
    void h.actor.send('press');
    await flush();
    await h.actor.send('escape');
    expect(h.recorder.last).toMatchObject({ state: 'cancelled', sessionId: 'S1' });
    expect(h.recorder.terminals()).toEqual([]);
    expect(h.actor.hasActiveSession()).toBe(false);
  });
});

describe('failures', () => {
  interface Row {
    name: string;
    arrange(h: ActorHarness): void;
    act(h: ActorHarness): Promise<void>;
    state: 'failed' | 'completed';
    reason?: string;
    message?: string;
    terminal?: Record<string, unknown>;
    inserted: string[];
  }
  const failure = (message: string) => new Error(message);
  const pressOnly = async (h: ActorHarness) => {
    await h.actor.send('press');
  };
  const rows: Row[] = [
    {
      name: 'key minting rejects',
      arrange: (h) => (h.transcription.port.auto = () => Promise.reject(failure('mint: 401'))),
      act: pressOnly,
      state: 'failed',
      reason: 'start_failed',
      message: 'mint: 401',
      inserted: [],
    },
    {
      name: 'no profile applies',
      arrange: (h) => (h.platform.profile.auto = () => Promise.reject(failure('no profile resolved'))),
      act: pressOnly,
      state: 'failed',
      reason: 'start_failed',
      message: 'no profile resolved',
      inserted: [],
    },
    {
      name: 'microphone cannot open',
      arrange: (h) => (h.audio.failNextStart = failure('no input device')),
      act: pressOnly,
      state: 'failed',
      reason: 'start_failed',
      message: 'no input device',
      inserted: [],
    },
    {
      name: 'microphone fails while preparing',
      arrange: () => {},
      act: async (h) => {
        void h.actor.send('press');
        h.audio.last.fail(failure('stream error: unplugged'));
        await flush();
      },
      state: 'failed',
      reason: 'start_failed',
      message: 'stream error: unplugged',
      inserted: [],
    },
    {
      name: 'microphone lost while recording',
      arrange: () => {},
      act: async (h) => {
        await h.pressAndRecord();
        await h.speak('début');
        h.audio.last.fail(failure('stream error: unplugged'));
        await flush();
        await h.clock.advance(300);
        await flush();
      },
      state: 'completed',
      terminal: { status: 'done', failureReason: 'audio_lost', finalText: 'bonjour le monde' },
      inserted: ['bonjour le monde'],
    },
    {
      name: 'finalisation fails',
      arrange: (h) => (h.transcription.finalizePort.auto = () => Promise.reject(failure('finalize timed out'))),
      act: (h) => dictate(h),
      state: 'failed',
      reason: 'stt_timeout',
      message: 'finalize timed out',
      terminal: { status: 'failed', failureReason: 'stt_timeout' },
      inserted: [],
    },
    // The service's end is lost, not the words it had already made final.
    {
      name: 'speech lost after final words',
      arrange: (h) => {
        h.transcription.finalizePort.auto = () => Promise.reject(failure('socket closed (1006)'));
        h.transcription.receivedText = { text: 'bonjour le', language: 'fr' };
      },
      act: (h) => dictate(h),
      state: 'completed',
      terminal: { status: 'done', failureReason: 'stt_timeout', finalText: 'bonjour le' },
      inserted: ['bonjour le'],
    },
    {
      name: 'speech lost before any final word',
      arrange: (h) => {
        h.transcription.finalizePort.auto = () => Promise.reject(failure('socket closed (1006)'));
        h.transcription.receivedText = { text: ' ' };
      },
      act: (h) => dictate(h),
      state: 'failed',
      reason: 'stt_timeout',
      message: 'socket closed (1006)',
      terminal: { status: 'failed', failureReason: 'stt_timeout' },
      inserted: [],
    },
    {
      name: 'insertion fails',
      arrange: (h) => (h.insertion.port.auto = () => Promise.reject(failure('type text: no focus'))),
      act: (h) => dictate(h),
      state: 'failed',
      reason: 'insertion_failed',
      message: 'type text: no focus',
      terminal: { status: 'failed', failureReason: 'insertion_failed', finalText: 'bonjour le monde' },
      inserted: ['bonjour le monde'],
    },
    {
      name: 'polishing fails',
      arrange: (h) => {
        h.platform.profileValue = polishing;
        h.refinement.script = failure('529 overloaded');
      },
      act: (h) => dictate(h),
      state: 'completed',
      terminal: { status: 'done', llmTokens: 0, finalText: 'bonjour le monde' },
      inserted: ['bonjour le monde'],
    },
    {
      name: 'polishing answers nothing',
      arrange: (h) => {
        h.platform.profileValue = polishing;
        h.refinement.script = { chunks: [], result: { text: '  ', tokensIn: 3, tokensOut: 0 } };
      },
      act: (h) => dictate(h),
      state: 'completed',
      terminal: { status: 'done', finalText: 'bonjour le monde' },
      inserted: ['bonjour le monde'],
    },
    {
      name: 'polishing succeeds',
      arrange: (h) => (h.platform.profileValue = polishing),
      act: (h) => dictate(h),
      state: 'completed',
      terminal: { status: 'done', llmTokens: 19, finalText: 'Bonjour le monde.', insertMethod: 'keyboard' },
      inserted: ['Bonjour le monde.'],
    },
  ];

  it.each(rows)('$name', async (row) => {
    const h = createActorHarness({ withRefinement: true });
    row.arrange(h);
    await row.act(h);
    await flush();
    const last = h.recorder.last;
    expect(last.state).toBe(row.state);
    if (row.reason) expect(last.error).toEqual({ reason: row.reason, message: row.message });
    else expect(last.error).toBeUndefined();
    const terminals = h.recorder.terminals();
    if (row.terminal) {
      expect(terminals).toHaveLength(1);
      expect(terminals[0]).toMatchObject(row.terminal);
    } else {
      expect(terminals).toEqual([]);
    }
    expect(h.insertion.texts).toEqual(row.inserted);
    for (const source of h.audio.sources) expect(source.stopped).toBe(true);
    for (const stream of h.transcription.streams) {
      // Every stream of a session that did not complete is aborted.
      if (row.state === 'failed') expect(stream.abortCalls).toBeGreaterThan(0);
    }
    expect(h.actor.hasActiveSession()).toBe(false);
  });

  it('records polished text, raw transcript and the preview while polishing', async () => {
    const h = createActorHarness({ withRefinement: true });
    h.platform.profileValue = polishing;
    h.refinement.manual = true;
    await h.pressAndRecord();
    await h.speak('bonjour');
    await h.clock.advance(400);
    const { released } = await h.releaseAndTail();
    await flush();
    expect(h.recorder.last).toMatchObject({ state: 'refining', transcript: 'bonjour le monde', refinementPreview: '' });
    h.refinement.last.chunks.push('Bonjour');
    await flush();
    h.refinement.last.chunks.push(', le monde.');
    await flush();
    expect(h.recorder.last.refinementPreview).toBe('Bonjour, le monde.');
    h.refinement.last.final.resolve({ text: 'Bonjour, le monde.', tokensIn: 4, tokensOut: 6 });
    await released;
    expect(h.recorder.last.history).toEqual([
      {
        sessionId: 'S1',
        finalText: 'Bonjour, le monde.',
        rawTranscript: 'bonjour le monde',
        cleanupApplied: true,
        insertMethod: 'keyboard',
        completedAt: h.recorder.last.terminal!.endedAt,
      },
    ]);
  });

  it('does not send a blank transcript for polishing', async () => {
    const h = createActorHarness({ withRefinement: true });
    h.platform.profileValue = polishing;
    h.transcription.finalText = { text: '  ' };
    await dictate(h);
    expect(h.refinement.calls).toEqual([]);
    expect(h.recorder.last.terminal).toMatchObject({ status: 'done', finalText: '  ' });
  });

  it('never re-announces an earlier record when a later press fails to start', async () => {
    const h = createActorHarness();
    h.insertion.port.manual = true;
    await h.pressAndRecord();
    await h.speak('un');
    await h.clock.advance(400);
    await h.releaseAndTail();
    // B is preparing (stream open, no audio yet) when A ends; then B's microphone fails.
    void h.actor.send('press');
    await flush();
    h.insertion.port.last.resolve({ method: 'clipboard' });
    await flush();
    expect(h.recorder.last).toMatchObject({ state: 'preparing', sessionId: 'S2', terminal: { id: 'S1' } });
    h.audio.last.fail(new Error('stream error: unplugged'));
    await flush();
    expect(h.recorder.terminals().map((t) => t.id)).toEqual(['S1']);
    expect(h.recorder.last).toMatchObject({ state: 'failed', error: { reason: 'start_failed' } });
    expect(h.recorder.last.terminal).toBeUndefined();
  });

  it('keeps going after a throwing listener', async () => {
    const h = createActorHarness();
    const seen: string[] = [];
    h.actor.subscribe(() => {
      throw new Error('boom');
    });
    h.actor.subscribe((s) => seen.push(s.state));
    await dictate(h);
    expect(seen).toContain('completed');
    expect(console.error).toHaveBeenCalledWith('[dictation] listener failed', expect.any(Error));
  });
});

describe('two sessions', () => {
  it('runs a new dictation while the previous one is polished and typed', async () => {
    const h = createActorHarness({ withRefinement: true });
    h.platform.profileValue = polishing;
    h.refinement.manual = true;
    h.insertion.port.manual = true;

    // A: released, blocked in polishing.
    await h.pressAndRecord();
    await h.speak('premier');
    await h.clock.advance(400);
    const { released: releasedA } = await h.releaseAndTail();
    await flush();
    expect(h.recorder.last.state).toBe('refining');

    // B records while A polishes; A's progress is hidden.
    await h.pressAndRecord();
    expect(h.recorder.last).toMatchObject({ state: 'recording', sessionId: 'S2', transcript: '' });
    h.refinement.last.chunks.push('Premier');
    await flush();
    expect(h.recorder.last.refinementPreview).toBe('');
    await h.speak('second');
    h.refinement.last.final.resolve({ text: 'Premier.', tokensIn: 1, tokensOut: 1 });
    await flush();
    expect(h.insertion.texts).toEqual(['Premier.']);
    expect(h.recorder.last.state).toBe('recording');

    // B released while A is inserting: B waits in the foreground, C is ignored.
    await h.clock.advance(400);
    const { released: releasedB } = await h.releaseAndTail();
    expect(h.recorder.last).toMatchObject({ state: 'finalizing', sessionId: 'S2' });
    await h.actor.send('press');
    expect(h.audio.sources).toHaveLength(2);
    expect(h.log.filter((entry) => entry === 'finalize')).toHaveLength(1);

    // A ends: only its record and the history change; then B hands off.
    const before = h.recorder.snapshots.length;
    h.insertion.port.calls[0].resolve({ method: 'keyboard' });
    await releasedA;
    const announced = h.recorder.snapshots[before];
    expect(announced).toMatchObject({ state: 'finalizing', sessionId: 'S2', transcript: 'second', terminal: { id: 'S1', status: 'done' } });
    expect(announced.history.map((c) => c.sessionId)).toEqual(['S1']);
    await flush();
    expect(h.recorder.last.terminal).toBeUndefined();
    h.refinement.last.final.resolve({ text: 'Second.', tokensIn: 1, tokensOut: 1 });
    await flush();
    h.insertion.port.calls[1].resolve({ method: 'clipboard' });
    await releasedB;
    expect(h.recorder.last).toMatchObject({ state: 'completed', terminal: { id: 'S2', insertMethod: 'clipboard' } });
    expect(h.recorder.last.history.map((c) => c.sessionId)).toEqual(['S2', 'S1']);
    expect(h.log).toEqual([
      ...['mic', 'transcribe', 'focus', 'profile', 'options', 'look-ahead', 'finalize', 'refine'],
      ...['mic', 'transcribe', 'focus', 'profile', 'options', 'insert'],
      ...['look-ahead', 'finalize', 'refine', 'insert'],
    ]);
  });

  it('escape cancels only the foreground beside a background session', async () => {
    const h = createActorHarness();
    h.insertion.port.manual = true;
    await h.pressAndRecord();
    await h.speak('un');
    await h.clock.advance(400);
    await h.releaseAndTail();
    await h.pressAndRecord();
    await h.actor.send('escape');
    expect(h.recorder.terminals().map((t) => [t.id, t.status])).toEqual([['S2', 'cancelled']]);
    expect(h.insertion.port.last.args.signal.aborted).toBe(false);
    h.insertion.port.last.resolve({ method: 'keyboard' });
    await flush();
    expect(h.recorder.terminals().map((t) => [t.id, t.status])).toEqual([
      ['S2', 'cancelled'],
      ['S1', 'done'],
    ]);
  });

  it('escape with only a background session changes nothing', async () => {
    const h = createActorHarness();
    h.insertion.port.manual = true;
    await h.pressAndRecord();
    await h.speak('un');
    await h.clock.advance(400);
    await h.releaseAndTail();
    await flush();
    expect(h.recorder.last.state).toBe('inserting');
    h.recorder.clear();
    await h.actor.send('escape');
    expect(h.recorder.snapshots).toEqual([]);
    expect(h.insertion.port.last.args.signal.aborted).toBe(false);
  });
});

describe('shutdown', () => {
  it('with no session publishes idle without a session id', async () => {
    const h = createActorHarness();
    await dictate(h);
    await h.actor.send('shutdown');
    expect(h.recorder.last.state).toBe('idle');
    expect(h.recorder.last).not.toHaveProperty('sessionId');
    expect(h.recorder.last).not.toHaveProperty('terminal');
  });

  it('with one session cancels it', async () => {
    const h = createActorHarness();
    await h.pressAndRecord();
    await h.actor.send('shutdown');
    expect(h.recorder.terminals()).toMatchObject([{ id: 'S1', status: 'cancelled', cancelReason: 'app_shutdown' }]);
    expect(h.transcription.last.abortCalls).toBe(1);
    expect(h.actor.hasActiveSession()).toBe(false);
  });

  it('with two sessions cancels the foreground first, then the background', async () => {
    const h = createActorHarness();
    h.insertion.port.manual = true;
    await h.pressAndRecord();
    await h.speak('un');
    await h.clock.advance(400);
    await h.releaseAndTail();
    await h.pressAndRecord();
    await h.actor.send('shutdown');
    expect(h.recorder.terminals().map((t) => [t.id, t.status, t.cancelReason])).toEqual([
      ['S2', 'cancelled', 'app_shutdown'],
      ['S1', 'cancelled', 'app_shutdown'],
    ]);
    // The background was cancelled during insertion: its chosen text is kept.
    expect(h.recorder.terminals()[1].finalText).toBe('bonjour le monde');
    expect(h.insertion.port.last.args.signal.aborted).toBe(true);
    expect(h.recorder.last.state).toBe('cancelled');
    expect(h.actor.hasActiveSession()).toBe(false);
  });
});

describe('terminal record', () => {
  it('carries every field in order', async () => {
    const h = createActorHarness();
    await h.pressAndRecord();
    await h.speak('x');
    await h.clock.advance(1200);
    const { released } = await h.releaseAndTail();
    await released;
    const terminal = h.recorder.last.terminal!;
    expect(Object.keys(terminal)).toEqual([
      'id',
      'userId',
      'profileId',
      'status',
      'startedAt',
      'endedAt',
      'sttDurationSeconds',
      'llmTokens',
      'finalText',
      'insertMethod',
      'targetApp',
    ]);
    expect(terminal.endedAt.getTime() - terminal.startedAt.getTime()).toBe(1500);
    expect(terminal.sttDurationSeconds).toBe(2);
    expect(Object.isFrozen(h.recorder.last)).toBe(true);
  });

  it.each([
    [300, 1],
    [1499, 1],
    [1500, 2],
    [2600, 3],
    [-5000, 1],
  ])('%i ms lasts %i s', (ms, seconds) => {
    const start = new Date(Date.UTC(2026, 0, 1));
    expect(sttDurationSeconds(start, new Date(start.getTime() + ms))).toBe(seconds);
  });
});

describe('helpers', () => {
  it('abortable rejects at once with an AbortError, before or during the wait', async () => {
    const controller = new AbortController();
    const pending = abortable(new Promise(() => {}), controller.signal);
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError', message: 'Dictation phase aborted' });
    await expect(abortable(Promise.resolve(1), controller.signal)).rejects.toMatchObject({ name: 'AbortError' });
  });

  it('the default wait resolves on time and rejects at once on abort', async () => {
    vi.useFakeTimers();
    try {
      let done = false;
      void waitFor(300, new AbortController().signal).then(() => (done = true));
      await vi.advanceTimersByTimeAsync(299);
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(done).toBe(true);
      const controller = new AbortController();
      const pending = waitFor(10_000, controller.signal);
      controller.abort();
      await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('session ids are 21 URL-safe characters', () => {
    const ids = new Set(Array.from({ length: 50 }, createSessionId));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/);
  });
});

describe('edge cases', () => {
  it('ignores a microphone error after the release', async () => {
    const h = createActorHarness();
    await h.pressAndRecord();
    await h.speak('fin');
    await h.clock.advance(400);
    const released = h.actor.send('release');
    await flush();
    h.audio.last.fail(new Error('stream error: unplugged'));
    await flush();
    await h.clock.advance(300);
    await released;
    expect(h.recorder.last.terminal).toMatchObject({ status: 'done' });
    expect(h.recorder.last.terminal).not.toHaveProperty('failureReason');
  });

  it('escape during the tail cancels without finalising', async () => {
    const h = createActorHarness();
    await h.pressAndRecord();
    await h.speak('oups');
    await h.clock.advance(400);
    const released = h.actor.send('release');
    await flush();
    await h.clock.advance(100);
    await h.actor.send('escape');
    await released;
    expect(h.recorder.terminals()).toMatchObject([{ status: 'cancelled', cancelReason: 'esc' }]);
    expect(h.log).not.toContain('finalize');
    // The tail still being captured is ended, not waited for.
    expect(h.audio.last.stopUntil).toEqual([expect.any(Number), undefined]);
    expect(h.audio.last.stopped).toBe(true);
    expect(h.clock.pendingWaits).toBe(0);
  });

  it('resolves the release only once the session has ended', async () => {
    const h = createActorHarness();
    h.insertion.port.manual = true;
    await h.pressAndRecord();
    await h.speak('texte');
    await h.clock.advance(400);
    let ended = false;
    const { released } = await h.releaseAndTail();
    void released.then(() => (ended = true));
    await flush();
    expect(ended).toBe(false);
    h.insertion.port.last.resolve({ method: 'keyboard' });
    await flush();
    expect(ended).toBe(true);
  });

  it('stops the live transcript at the release', async () => {
    const h = createActorHarness();
    await h.pressAndRecord();
    await h.speak('avant ');
    await h.clock.advance(400);
    void h.actor.send('release');
    await flush();
    await h.speak('après');
    expect(h.recorder.last.transcript).toBe('avant ');
  });

  it('keeps the polished text when only the preview stream breaks', async () => {
    const h = createActorHarness({ withRefinement: true });
    h.platform.profileValue = polishing;
    h.refinement.manual = true;
    await h.pressAndRecord();
    await h.speak('x');
    await h.clock.advance(400);
    const { released } = await h.releaseAndTail();
    await flush();
    h.refinement.last.chunks.fail(new Error('preview broke'));
    h.refinement.last.final.resolve({ text: 'Poli.', tokensIn: 2, tokensOut: 3 });
    await released;
    expect(console.warn).toHaveBeenCalledWith('[dictation] refinement preview stream interrupted', expect.any(Error));
    expect(h.recorder.last.terminal).toMatchObject({ status: 'done', finalText: 'Poli.', llmTokens: 5 });
  });

  it('gives up on an insertion that never returns, so the next dictation goes on', async () => {
    const h = createActorHarness();
    h.insertion.port.manual = true;
    await h.pressAndRecord();
    await h.speak('un');
    await h.clock.advance(400);
    await h.releaseAndTail();
    await h.pressAndRecord();
    await h.speak('deux');
    await h.clock.advance(400);
    await h.releaseAndTail();
    expect(h.recorder.last).toMatchObject({ state: 'finalizing', sessionId: 'S2' });
    const stuck = h.insertion.port.calls[0];
    await h.clock.advance(insertionTimeLimitMs('bonjour le monde') - 1000);
    expect(h.recorder.terminals()).toEqual([]);
    await h.clock.advance(1000);
    expect(stuck.args.signal.aborted).toBe(true);
    expect(h.recorder.terminals()).toMatchObject([
      { id: 'S1', status: 'failed', failureReason: 'insertion_failed', finalText: 'bonjour le monde' },
    ]);
    // S2 takes the background and is inserted.
    await flush();
    expect(h.insertion.port.calls).toHaveLength(2);
    h.insertion.port.calls[1].resolve({ method: 'keyboard' });
    await flush();
    expect(h.recorder.last).toMatchObject({ state: 'completed', terminal: { id: 'S2', status: 'done' } });
  });

  it('an insertion waiting for the keyboard is not timed; its limit starts in full once the keys go out', async () => {
    const h = createActorHarness();
    h.insertion.port.manual = true;
    await h.pressAndRecord();
    await h.speak('un');
    await h.clock.advance(400);
    await h.releaseAndTail();
    await flush();
    const call = h.insertion.port.calls[0];
    const limit = insertionTimeLimitMs('bonjour le monde');
    await h.clock.advance(limit / 2);
    call.args.onWaiting?.(true);
    await h.clock.advance(limit * 3);
    expect(call.args.signal.aborted).toBe(false);
    expect(h.recorder.terminals()).toEqual([]);
    call.args.onWaiting?.(false);
    await h.clock.advance(limit - 1000);
    expect(h.recorder.terminals()).toEqual([]);
    call.resolve({ method: 'keyboard' });
    await flush();
    expect(h.recorder.last).toMatchObject({ state: 'completed', terminal: { id: 'S1', status: 'done' } });
    expect(h.recorder.terminals().map((t) => t.status)).toEqual(['done']);
  });

  it('hands unknown events through the mailbox without effect', async () => {
    const h = createActorHarness();
    await h.actor.send('wiggle');
    expect(h.recorder.snapshots).toEqual([]);
    expect(h.actor.getSnapshot()).toEqual({ state: 'idle', transcript: '', refinementPreview: '', history: [] });
  });
});
