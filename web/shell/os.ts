// Operating-system facts. The host fills them in before any page script runs,
// so they are read synchronously.
import { shellMeta } from './core';

export type Platform = 'linux' | 'windows' | 'macos' | (string & {});

export function platform(): Platform {
  return shellMeta().platform;
}

export function arch(): string {
  return shellMeta().arch;
}

export function family(): string {
  return shellMeta().family;
}

export function osType(): string {
  return shellMeta().osType;
}

export function version(): string {
  return shellMeta().version;
}

export function locale(): string | null {
  return shellMeta().locale;
}

export function exeExtension(): string {
  return shellMeta().exeExtension;
}
