// Typed access to the host bridge (see docs/bridge-protocol.md). Everything in
// the front end goes through these functions, so web tests swap in the fake.
import type { CommandArgs, CommandName, FacilityArgs, FacilityName } from './commands';
import { toHostError } from './host-error';

export { GENERIC_HOST_CODE, HostError, hostErrorCode, hostErrorOf, type HostErrorCode } from './host-error';

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

export interface ShellChannel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  /**
   * The page is done with it: later messages are dropped and the page lets the
   * handler go. A channel lives as long as its document otherwise, so whoever
   * makes one per use closes it when that use ends.
   */
  close(): void;
  toJSON(): string;
}

export interface ShellMeta {
  platform: string;
  arch: string;
  family: string;
  osType: string;
  version: string;
  locale: string | null;
  exeExtension: string;
  windowLabel: string;
  devBuild: boolean;
  settings: SorvelBuildSettings;
}

export interface ShellIpc {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(target: string, event: string, payload?: unknown): Promise<void>;
  Channel: new <T = unknown>(onmessage?: (message: T) => void) => ShellChannel<T>;
  meta: ShellMeta;
}

declare global {
  interface Window {
    __SORVEL_IPC__?: ShellIpc;
  }
}

let override: ShellIpc | null = null;

/** Web tests install the in-memory fake here. */
export function setShellIpc(ipc: ShellIpc | null): void {
  override = ipc;
}

export function shellIpc(): ShellIpc {
  const ipc = override ?? (typeof window !== 'undefined' ? window.__SORVEL_IPC__ : undefined);
  if (!ipc) throw new Error('shell bridge unavailable');
  return ipc;
}

/** True inside our desktop shell (or under the test fake); false in a plain browser tab. */
export function isDesktopShell(): boolean {
  return Boolean(override ?? (typeof window !== 'undefined' ? window.__SORVEL_IPC__ : undefined));
}

/**
 * A program command or a facility call with its arguments as the host declares them
 * (web/shell/commands.ts, generated from the native table).
 */
type AllArgs = CommandArgs & FacilityArgs;
export type InvokeCall = {
  [N in CommandName | FacilityName]: {} extends AllArgs[N] ? [cmd: N, args?: AllArgs[N]] : [cmd: N, args: AllArgs[N]];
}[CommandName | FacilityName];

/** The bridge's promise with every rejection a HostError; a throw (no bridge) is a rejection too. */
function hostCall<T>(run: () => Promise<T>): Promise<T> {
  let pending: Promise<T>;
  try {
    pending = run();
  } catch (error) {
    return Promise.reject(toHostError(error instanceof Error ? error.message : error));
  }
  return pending.catch((error: unknown) => Promise.reject(toHostError(error)));
}

/** Runs a command; a failure rejects with a HostError (text, code, data). */
export function invoke<T = unknown>(...call: InvokeCall): Promise<T> {
  const [cmd, args] = call;
  return hostCall(() => shellIpc().invoke<T>(cmd, (args ?? {}) as Record<string, unknown>));
}

// Like invoke, these never throw synchronously and reject with a HostError.
export function listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  return hostCall(() => shellIpc().listen<T>(event, handler)).then((unlisten) => () => hostCall(unlisten));
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return hostCall(() => shellIpc().emit(event, payload));
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return hostCall(() => shellIpc().emitTo(target, event, payload));
}

export function createChannel<T = unknown>(onmessage?: (message: T) => void): ShellChannel<T> {
  const { Channel } = shellIpc();
  return new Channel<T>(onmessage);
}

export function shellMeta(): ShellMeta {
  return shellIpc().meta;
}

/** Outside addresses in force: the host's (dev builds may override them), else the build's. */
export function buildSettings(): SorvelBuildSettings {
  const ipc = override ?? (typeof window !== 'undefined' ? window.__SORVEL_IPC__ : undefined);
  return ipc?.meta?.settings ?? __SORVEL_BUILD_SETTINGS__;
}
