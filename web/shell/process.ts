// Process facility. Both calls end this process, so their promises normally never settle.
import { invoke } from './core';

/** Orderly exit: the host runs its exit path (volume restore) before leaving. */
export function exit(code = 0): Promise<void> {
  return invoke('process|exit', { code });
}

/** Starts a fresh copy of the program and ends this one. */
export function restart(): Promise<void> {
  return invoke('process|restart');
}
