// Real-time speech-to-text over the Soniox WebSocket: one client per dictation
// runtime (it caches the short-lived key), one session per dictation.
import { createAsyncQueue, type AsyncQueue } from '@/audio/async-queue';
import { describeError } from '@/app/errors';
import { buildSettings } from '@/shell/core';
import { checkServiceUrl } from './endpoints';
import { cutAtCodePoint, SonioxError, truncateEcho } from './errors';
import { getSonioxKeyGeneration } from './secrets-cache';
import { markStep } from '../steps';

// ---------------------------------------------------------------- types

export interface MintedKey {
  apiKey: string;
  expiresAt: Date | string;
}

/** The part of the WebSocket interface the session uses (browser or `ws`). */
export interface WebSocketLike {
  binaryType: string;
  readonly readyState: number;
  send(data: string | ArrayBufferLike | ArrayBufferView): void;
  close(code?: number, reason?: string): void;
  addEventListener(type: 'open' | 'message' | 'error' | 'close', listener: (event: any) => void): void;
}

export type WebSocketCtor = new (url: string, protocols?: string | string[]) => WebSocketLike;

export interface SonioxClientOptions {
  mint: () => Promise<MintedKey>;
  baseUrl?: string;
  webSocketCtor?: WebSocketCtor;
  finalizeTimeoutMs?: number;
  refreshSafetyMs?: number;
  /** Milliseconds of the clock; default `Date.now`. */
  now?: () => number;
  /** Changes when the user's stored key changes; the cached key is then dropped. */
  keyGeneration?: () => number;
}

export interface ReconnectOptions {
  maxAttempts?: number;
  delaysMs?: number[];
  bufferMs?: number;
  onAttempt?: (attempt: number) => void;
  onSuccess?: () => void;
}

export interface SonioxSessionOptions {
  model?: string;
  audioFormat?: string;
  sampleRate?: number;
  numChannels?: number;
  lockLanguage?: boolean;
  languageHints?: string[];
  context?: SttContext;
  enableSpeakerDiarization?: boolean;
  reconnect?: ReconnectOptions;
}

/** What the service takes as `context`; every section is optional. */
export interface SttContext {
  general?: Array<{ key: string; value: string }>;
  text?: string;
  terms?: string[];
  translation_terms?: Array<{ source: string; target: string }>;
}

export interface SonioxToken {
  text: string;
  isFinal: boolean;
  language?: string;
  confidence?: number;
  speaker?: string;
  startMs?: number;
  endMs?: number;
}

export interface SonioxResult {
  text: string;
  language?: string;
  truncated?: true;
}

export interface SonioxSession {
  /** One non-empty batch per service message. */
  readonly tokens: AsyncIterable<SonioxToken[]>;
  /**
   * Resolves once the start message and the first audio chunk have been sent,
   * or once the session ended without any (the audio ended empty, a failure,
   * an abort); never rejects.
   */
  readonly audioFlowing: Promise<void>;
  finalize(): Promise<SonioxResult>;
  /** The final tokens received so far, also after a failure. */
  received(): SonioxResult;
  abort(): void;
}

export const DEFAULT_MODEL = 'stt-rt-v5';
export const DEFAULT_FINALIZE_TIMEOUT_MS = 5000;
export const DEFAULT_REFRESH_SAFETY_MS = 300_000;
export const STT_CONTEXT_CAP = 10_000;

/** The protocol name the service reads the connection's key behind. */
export const KEY_PROTOCOL = 'soniox-api-key';

const CONNECTING = 0;
const OPEN = 1;

/** Asks the service to finalise every token of the audio sent so far; it answers with them and `<fin>`. */
export const FINALIZE_MESSAGE = JSON.stringify({ type: 'finalize' });
const FIN_TOKEN = '<fin>';

// ---------------------------------------------------------------- start message and context

export function buildStartMessage(apiKey: string, options: SonioxSessionOptions = {}): Record<string, unknown> {
  const message: Record<string, unknown> = {
    // Also sent with the connection; kept here for a service that still reads it only here.
    api_key: apiKey,
    model: options.model ?? DEFAULT_MODEL,
    audio_format: options.audioFormat ?? 'pcm_s16le',
    sample_rate: options.sampleRate ?? 16000,
    num_channels: options.numChannels ?? 1,
    enable_language_identification: options.lockLanguage !== true,
    enable_endpoint_detection: true,
  };
  if (options.enableSpeakerDiarization) message.enable_speaker_diarization = true;
  if (options.languageHints !== undefined) message.language_hints = options.languageHints;
  if (options.languageHints && options.languageHints.length > 0) message.language_hints_strict = true;
  const context = presentSections(options.context);
  if (context) message.context = context;
  return message;
}

function presentSections(context: SttContext | undefined): SttContext | undefined {
  if (!context) return undefined;
  const out: SttContext = {};
  if (context.general && context.general.length > 0) out.general = context.general;
  if (context.text) out.text = context.text;
  if (context.terms && context.terms.length > 0) out.terms = context.terms;
  if (context.translation_terms && context.translation_terms.length > 0) out.translation_terms = context.translation_terms;
  return Object.keys(out).length > 0 ? out : undefined;
}

/**
 * The protocols list that carries `apiKey` with the connection, or undefined
 * when the key cannot be a protocol name (a browser refuses the whole socket
 * then); such a key still reaches the service in the start message.
 */
export function keyProtocols(apiKey: string): string[] | undefined {
  return PROTOCOL_TOKEN.test(apiKey) && apiKey !== KEY_PROTOCOL ? [KEY_PROTOCOL, apiKey] : undefined;
}

// The characters a WebSocket protocol name may hold.
const PROTOCOL_TOKEN = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;

export function buildSttContext(
  entries: ReadonlyArray<{ term: string; variants?: readonly string[] }>,
  triggers: readonly string[],
  cap: number = STT_CONTEXT_CAP,
): string | undefined {
  const sections: string[] = [];
  const terms = entries
    .filter((entry) => entry.term)
    .map((entry) => (entry.variants && entry.variants.length > 0 ? `${entry.term} (${entry.variants.join(', ')})` : entry.term));
  if (terms.length > 0) sections.push(`Known terms: ${terms.join(', ')}`);
  const phrases = triggers.map((trigger) => trigger.trim()).filter((trigger) => trigger.length > 0);
  if (phrases.length > 0) sections.push(`Voice shortcuts: ${phrases.join(', ')}`);
  if (sections.length === 0) return undefined;
  return cutAtCodePoint(sections.join('. '), cap) || undefined;
}

/**
 * The dictionary's terms, each once, in order, while their lengths add up to
 * at most the cap. A term that would cross it is left out whole: half a word
 * would teach the recogniser a word nobody says.
 */
export function buildSttTerms(entries: ReadonlyArray<{ term: string }>): string[] | undefined {
  const terms: string[] = [];
  const seen = new Set<string>();
  let used = 0;
  for (const { term } of entries) {
    if (!term || seen.has(term)) continue;
    if (used + term.length > STT_CONTEXT_CAP) break;
    seen.add(term);
    terms.push(term);
    used += term.length;
  }
  return terms.length > 0 ? terms : undefined;
}

/**
 * The session's context: the dictionary's terms and the text, or undefined
 * when both are absent. The service refuses a context whose texts add up to
 * more than the cap, so the text gets what the terms leave, and is cut first.
 */
export function buildSessionContext(
  entries: ReadonlyArray<{ term: string; variants?: readonly string[] }>,
  triggers: readonly string[],
): SttContext | undefined {
  const terms = buildSttTerms(entries);
  const used = (terms ?? []).reduce((n, term) => n + term.length, 0);
  const text = buildSttContext(entries, triggers, STT_CONTEXT_CAP - used);
  if (text === undefined && terms === undefined) return undefined;
  return { ...(text !== undefined ? { text } : {}), ...(terms !== undefined ? { terms } : {}) };
}

// ---------------------------------------------------------------- chunk ring

/** Audio held during an outage: the newest chunks up to a byte capacity. */
export class ChunkRing {
  private chunks: Uint8Array[] = [];
  private total = 0;

  constructor(readonly capacity: number) {}

  push(chunk: Uint8Array): void {
    this.chunks.push(chunk);
    this.total += chunk.byteLength;
    // A single chunk larger than the capacity is kept alone.
    while (this.total > this.capacity && this.chunks.length > 1) {
      this.total -= this.chunks.shift()!.byteLength;
    }
  }

  drain(): Uint8Array[] {
    const out = this.chunks;
    this.chunks = [];
    this.total = 0;
    return out;
  }

  get byteLength(): number {
    return this.total;
  }
}

// ---------------------------------------------------------------- client

interface CachedKey {
  apiKey: string;
  expiresAtMs: number;
  generation: number;
}

export class SonioxClient {
  private readonly mint: () => Promise<MintedKey>;
  private readonly baseUrl: string;
  private readonly ctor: WebSocketCtor;
  readonly finalizeTimeoutMs: number;
  private readonly refreshSafetyMs: number;
  private readonly now: () => number;
  private readonly keyGeneration: () => number;
  private cached: CachedKey | null = null;
  private running: Promise<string> | null = null;

  constructor(options: SonioxClientOptions) {
    const ctor = options.webSocketCtor ?? (globalThis as { WebSocket?: WebSocketCtor }).WebSocket;
    if (!ctor) throw new Error('No WebSocket constructor available; pass one via webSocketCtor');
    this.ctor = ctor;
    this.mint = options.mint;
    this.baseUrl = options.baseUrl ?? buildSettings().sonioxWs;
    this.finalizeTimeoutMs = options.finalizeTimeoutMs ?? DEFAULT_FINALIZE_TIMEOUT_MS;
    this.refreshSafetyMs = options.refreshSafetyMs ?? DEFAULT_REFRESH_SAFETY_MS;
    this.now = options.now ?? Date.now;
    this.keyGeneration = options.keyGeneration ?? getSonioxKeyGeneration;
  }

  /**
   * Mints first, so a key failure rejects here, before any socket exists.
   * Options given as a promise let the socket connect while the caller is
   * still working them out: the start message (and so every audio chunk)
   * waits for them, and a rejection closes the session unused.
   */
  transcribe(
    audio: AsyncIterable<Uint8Array>,
    options: SonioxSessionOptions | PromiseLike<SonioxSessionOptions> = {},
  ): Promise<SonioxSession> {
    try {
      checkServiceUrl(this.baseUrl, 'wss:');
    } catch (error) {
      return Promise.reject(error);
    }
    // With the key at hand the socket is asked for now, in the caller's turn.
    const cached = this.cachedKey();
    if (cached !== null) return Promise.resolve(new SonioxSessionImpl(this, audio, options, cached));
    // The first handshake uses this key even when its lifetime is under the
    // safety margin, so a short-lived key is not minted twice per session.
    return this.getValidKey().then((apiKey) => new SonioxSessionImpl(this, audio, options, apiKey));
  }

  invalidateCache(): void {
    this.cached = null;
  }

  /**
   * Mints the key ahead, at sign-in, so the first dictation's socket need not
   * wait for the key request. A failure is left for the press to meet again.
   */
  warmUp(): void {
    this.getValidKey().catch(() => {});
  }

  /** @internal */
  getValidKey(): Promise<string> {
    const cached = this.cachedKey();
    if (cached !== null) return Promise.resolve(cached);
    const generation = this.keyGeneration();
    if (!this.running) {
      const running = (async () => {
        try {
          const key = await this.mint();
          const expiresAtMs = new Date(key.expiresAt).getTime();
          this.cached = { apiKey: key.apiKey, expiresAtMs: Number.isFinite(expiresAtMs) ? expiresAtMs : 0, generation };
          return key.apiKey;
        } finally {
          this.running = null;
        }
      })();
      this.running = running;
    }
    return this.running;
  }

  /** The cached key while it is still good for a new session, else null. */
  private cachedKey(): string | null {
    const cached = this.cached;
    if (cached && cached.generation === this.keyGeneration() && this.now() < cached.expiresAtMs - this.refreshSafetyMs) {
      return cached.apiKey;
    }
    return null;
  }

  /** @internal The key travels with the connection where it can. */
  openSocket(apiKey: string): WebSocketLike {
    const protocols = keyProtocols(apiKey);
    markStep('socket-asked');
    return protocols ? new this.ctor(this.baseUrl, protocols) : new this.ctor(this.baseUrl);
  }
}

// ---------------------------------------------------------------- session

function isPromiseLike<T>(value: T | PromiseLike<T>): value is PromiseLike<T> {
  return typeof (value as { then?: unknown } | null)?.then === 'function';
}

const CONTROL_TOKEN = /^<[a-z_]+>$/i;
const utf8 = new TextDecoder('utf-8', { fatal: true });

interface Waiter {
  resolve(result: SonioxResult): void;
  reject(error: unknown): void;
}

interface RawToken {
  text?: unknown;
  is_final?: unknown;
  language?: unknown;
  confidence?: unknown;
  speaker?: unknown;
  start_ms?: unknown;
  end_ms?: unknown;
}

function convertToken(raw: RawToken): SonioxToken {
  const token: SonioxToken = { text: typeof raw.text === 'string' ? raw.text : '', isFinal: raw.is_final === true };
  if (typeof raw.language === 'string' && raw.language) token.language = raw.language;
  if (typeof raw.confidence === 'number') token.confidence = raw.confidence;
  if (typeof raw.speaker === 'string' || typeof raw.speaker === 'number') token.speaker = String(raw.speaker);
  if (typeof raw.start_ms === 'number') token.startMs = raw.start_ms;
  if (typeof raw.end_ms === 'number') token.endMs = raw.end_ms;
  return token;
}

export class SonioxSessionImpl implements SonioxSession {
  private socket: WebSocketLike | null = null;
  private handshakeDone = false;
  private pumpStarted = false;
  private endMarkerPending = false;
  private endMarkerSent = false;
  private reconnecting = false;
  private attemptsUsed = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private closedNormally = false;
  private aborted = false;
  private finishedReceived = false;
  // Every token of the audio is final: the transcript is complete before `finished`.
  private finReceived = false;
  private audioTruncated = false;
  // The failure that ended the session; a later finalisation reports it at once.
  private failure: SonioxError | null = null;
  private finalizePromise: Promise<SonioxResult> | null = null;
  private waiter: Waiter | null = null;
  private finalizeTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly finals: string[] = [];
  private language: string | undefined;
  private readonly audioQueue: AsyncQueue<Uint8Array> = createAsyncQueue<Uint8Array>();
  private readonly tokenQueue: AsyncQueue<SonioxToken[]> = createAsyncQueue<SonioxToken[]>();
  // Known once the caller's options arrive; until then the socket may open but sends nothing.
  private options: SonioxSessionOptions | null = null;
  private socketKey: string | null = null;
  private ring: ChunkRing | null = null;
  private reconnect: (Required<Pick<ReconnectOptions, 'maxAttempts' | 'delaysMs'>> & ReconnectOptions) | null = null;

  readonly tokens: AsyncIterable<SonioxToken[]>;
  readonly audioFlowing: Promise<void>;
  private markFlowing: () => void = () => {};
  private flowed = false;

  constructor(
    private readonly client: SonioxClient,
    audio: AsyncIterable<Uint8Array>,
    options: SonioxSessionOptions | PromiseLike<SonioxSessionOptions>,
    private firstKey: string | null = null,
  ) {
    this.tokens = this.tokenQueue;
    this.audioFlowing = new Promise<void>((resolve) => (this.markFlowing = resolve));
    if (isPromiseLike(options)) {
      options.then(
        (known) => this.takeOptions(known),
        // Withdrawn before anything was sent: nobody will read this session.
        () => this.abort(),
      );
    } else {
      this.takeOptions(options);
    }
    void this.intake(audio);
    this.connect();
  }

  private takeOptions(options: SonioxSessionOptions): void {
    if (this.options || this.aborted || this.failure) return;
    this.options = options;
    if (options.reconnect) {
      const delaysMs = options.reconnect.delaysMs && options.reconnect.delaysMs.length > 0 ? options.reconnect.delaysMs : [2000, 5000, 10000];
      this.reconnect = { ...options.reconnect, maxAttempts: options.reconnect.maxAttempts ?? 3, delaysMs };
      const bufferMs = options.reconnect.bufferMs ?? 30000;
      this.ring = new ChunkRing(bufferMs * ((options.sampleRate ?? 16000) / 1000) * 2);
    }
    const socket = this.socket;
    if (socket && this.socketKey !== null && !this.handshakeDone) this.handshakeSafely(socket, this.socketKey);
  }

  // ---- audio

  private async intake(audio: AsyncIterable<Uint8Array>): Promise<void> {
    try {
      for await (const chunk of audio) {
        if (this.aborted) break;
        this.audioQueue.push(chunk);
      }
    } catch {
      this.audioTruncated = true;
    } finally {
      this.audioQueue.close();
    }
  }

  private canSend(): boolean {
    const socket = this.socket;
    return !!socket && socket.readyState === OPEN && this.handshakeDone && !this.reconnecting;
  }

  private async pump(): Promise<void> {
    for await (const chunk of this.audioQueue) {
      if (this.aborted) return;
      if (this.canSend()) {
        this.socket!.send(chunk);
        if (!this.flowed) {
          this.flowed = true;
          markStep('first-audio-sent');
          this.markFlowing();
        }
      } else if (this.ring) {
        this.ring.push(chunk);
      } else {
        return;
      }
    }
    this.endMarkerPending = true;
    this.sendEndMarker();
  }

  // The audio has ended: finalise at once, so the final tokens come back
  // without waiting for the end of the stream, then end it.
  private sendEndMarker(): void {
    if (!this.endMarkerPending || this.endMarkerSent || !this.canSend()) return;
    this.endMarkerPending = false;
    this.endMarkerSent = true;
    this.socket!.send(FINALIZE_MESSAGE);
    this.socket!.send('');
    markStep('end-of-audio-sent');
    this.markFlowing();
  }

  // ---- socket

  // The key is needed before the socket exists: it travels with the connection.
  private connect(): void {
    const firstKey = this.firstKey;
    this.firstKey = null;
    if (firstKey !== null) {
      this.open(firstKey);
      return;
    }
    this.client.getValidKey().then(
      (apiKey) => {
        if (this.aborted || this.closedNormally || this.failure) return;
        this.open(apiKey);
      },
      (error: unknown) => {
        this.failFatal(new SonioxError(`mint failed: ${describeError(error)}`, 'auth_failed', { cause: error }));
      },
    );
  }

  private open(apiKey: string): void {
    let socket: WebSocketLike;
    try {
      socket = this.client.openSocket(apiKey);
    } catch (error) {
      this.failFatal(new SonioxError(`cannot open socket: ${describeError(error)}`, 'disconnected', { cause: error }));
      return;
    }
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    this.socketKey = apiKey;
    this.handshakeDone = false;
    let reported = false;
    const disconnect = (reason: string, wireCode?: number) => {
      if (this.socket !== socket || reported) return;
      reported = true;
      this.handleDisconnect(reason, wireCode);
    };
    socket.addEventListener('open', () => {
      markStep('socket-open');
      if (this.socket === socket) this.handshakeSafely(socket, apiKey);
    });
    socket.addEventListener('message', (event: { data: unknown }) => {
      if (this.socket === socket) this.handleMessage(event.data);
    });
    socket.addEventListener('error', () => disconnect('socket error'));
    socket.addEventListener('close', (event: { code?: number }) => {
      const code = typeof event.code === 'number' ? event.code : undefined;
      disconnect(`socket closed (${code ?? 'unknown'})`, code);
    });
  }

  private handshakeSafely(socket: WebSocketLike, apiKey: string): void {
    try {
      this.handshake(socket, apiKey);
    } catch (error) {
      this.failFatal(new SonioxError(`socket error: ${describeError(error)}`, 'disconnected', { cause: error }));
    }
  }

  // Runs when the socket opens and again when the options arrive; the later of the two sends.
  private handshake(socket: WebSocketLike, apiKey: string): void {
    if (socket.readyState !== OPEN || this.aborted || this.failure || this.handshakeDone || !this.options) return;
    socket.send(JSON.stringify(buildStartMessage(apiKey, this.options)));
    markStep('start-sent');
    this.handshakeDone = true;
    if (this.reconnecting) {
      this.reconnecting = false;
      for (const chunk of this.ring?.drain() ?? []) socket.send(chunk);
      this.reconnect?.onSuccess?.();
    }
    if (!this.pumpStarted) {
      this.pumpStarted = true;
      // A send that throws means the socket is going away; its close event ends the session.
      this.pump().catch(() => {});
    }
    this.sendEndMarker();
  }

  private safeClose(): void {
    const socket = this.socket;
    if (socket && (socket.readyState === OPEN || socket.readyState === CONNECTING)) {
      try {
        socket.close(1000);
      } catch {
        // Already going away.
      }
    }
  }

  // ---- messages

  private handleMessage(data: unknown): void {
    if (this.finishedReceived || this.aborted || this.failure) return;
    let text: string | null = null;
    if (typeof data === 'string') {
      text = data;
    } else if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) {
      try {
        text = utf8.decode(data as ArrayBuffer);
      } catch {
        text = null;
      }
    }
    if (!text) {
      this.failFatal(new SonioxError('non-text message received', 'protocol'));
      return;
    }
    let message: Record<string, unknown>;
    try {
      const parsed: unknown = JSON.parse(text);
      if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) throw new Error('not an object');
      message = parsed as Record<string, unknown>;
    } catch {
      this.failFatal(new SonioxError(`invalid JSON: ${truncateEcho(text)}`, 'protocol'));
      return;
    }
    this.attemptsUsed = 0;

    if (message.error_code !== undefined && message.error_code !== null) {
      const wireCode = Number(message.error_code);
      const description =
        typeof message.error_message === 'string' && message.error_message ? truncateEcho(message.error_message) : 'soniox error';
      if (wireCode === 401) this.client.invalidateCache();
      this.failFatal(new SonioxError(description, wireCode === 401 ? 'auth_failed' : 'protocol', { wireCode }));
      return;
    }

    const raw = Array.isArray(message.tokens) ? (message.tokens as unknown[]) : [];
    const batch: SonioxToken[] = [];
    let fin = false;
    for (const item of raw) {
      if (!item || typeof item !== 'object') continue;
      const token = convertToken(item as RawToken);
      if (CONTROL_TOKEN.test(token.text)) {
        if (token.isFinal && token.text === FIN_TOKEN) fin = true;
        continue;
      }
      batch.push(token);
    }
    if (batch.length > 0) {
      for (const token of batch) {
        if (token.isFinal) this.finals.push(token.text);
        if (this.language === undefined && token.language) this.language = token.language;
      }
      this.tokenQueue.push(batch);
    }

    // Only the finalisation the end of the audio asked for completes the
    // transcript; a `<fin>` before it covers part of the audio.
    if (fin && this.endMarkerSent && !this.finReceived && message.finished !== true) {
      this.finReceived = true;
      markStep('final-tokens');
      this.clearFinalizeTimer();
      // The transcript is complete; a service that never says `finished` still loses the socket.
      this.finalizeTimer = setTimeout(() => {
        this.finalizeTimer = null;
        this.closedNormally = true;
        this.tokenQueue.close();
        this.safeClose();
      }, this.client.finalizeTimeoutMs);
      const waiter = this.waiter;
      this.waiter = null;
      waiter?.resolve(this.result());
    }

    if (message.finished === true) {
      if (!this.finReceived) markStep('final-tokens');
      this.closedNormally = true;
      this.finishedReceived = true;
      this.clearFinalizeTimer();
      this.tokenQueue.close();
      const waiter = this.waiter;
      this.waiter = null;
      waiter?.resolve(this.result());
      this.safeClose();
    }
  }

  received(): SonioxResult {
    return this.result();
  }

  private result(): SonioxResult {
    const result: SonioxResult = { text: this.finals.join('') };
    if (this.language !== undefined) result.language = this.language;
    if (this.audioTruncated) result.truncated = true;
    return result;
  }

  // ---- endings

  private failFatal(error: SonioxError): void {
    if (this.finishedReceived || this.aborted || this.failure) return;
    this.fail(error);
    this.safeClose();
  }

  private fail(error: SonioxError): void {
    this.failure = error;
    this.markFlowing();
    this.cancelReconnect();
    this.clearFinalizeTimer();
    // Nothing more can be sent: stop holding the rest of the audio.
    this.audioQueue.close();
    const waiter = this.waiter;
    this.waiter = null;
    waiter?.reject(error);
    this.tokenQueue.fail(error);
  }

  private handleDisconnect(reason: string, wireCode?: number): void {
    if (this.finishedReceived || this.aborted || this.closedNormally || this.failure) return;
    const reconnect = this.reconnect;
    if (!reconnect || this.attemptsUsed >= reconnect.maxAttempts) {
      this.fail(new SonioxError(reason, 'disconnected', wireCode === undefined ? {} : { wireCode }));
      return;
    }
    this.reconnecting = true;
    this.attemptsUsed += 1;
    reconnect.onAttempt?.(this.attemptsUsed);
    const delays = reconnect.delaysMs;
    const delay = delays[Math.min(this.attemptsUsed - 1, delays.length - 1)];
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      if (this.aborted || this.closedNormally || this.failure) return;
      this.connect();
    }, delay);
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  private clearFinalizeTimer(): void {
    if (this.finalizeTimer !== null) clearTimeout(this.finalizeTimer);
    this.finalizeTimer = null;
  }

  finalize(): Promise<SonioxResult> {
    if (this.finalizePromise) return this.finalizePromise;
    this.finalizePromise = new Promise<SonioxResult>((resolve, reject) => {
      // Chunks the source already holds reach the internal queue within the
      // current turn; closing only after it keeps the tail of the speech.
      setTimeout(() => this.audioQueue.close(), 0);
      if (this.finishedReceived || this.finReceived) {
        resolve(this.result());
        return;
      }
      if (this.failure) {
        reject(this.failure);
        return;
      }
      if (this.aborted) {
        reject(new SonioxError('session aborted', 'disconnected'));
        return;
      }
      this.waiter = { resolve, reject };
      const limit = this.client.finalizeTimeoutMs;
      this.finalizeTimer = setTimeout(() => {
        this.finalizeTimer = null;
        this.fail(new SonioxError(`finalize timeout (${limit}ms)`, 'disconnected'));
        this.safeClose();
      }, limit);
    });
    return this.finalizePromise;
  }

  abort(): void {
    if (this.aborted) return;
    this.aborted = true;
    this.markFlowing();
    this.cancelReconnect();
    this.clearFinalizeTimer();
    this.audioQueue.close();
    this.safeClose();
    this.tokenQueue.close();
    const waiter = this.waiter;
    this.waiter = null;
    waiter?.reject(new SonioxError('session aborted', 'disconnected'));
  }
}
