// The operating system, read once at start. Feature switches (macOS-only
// parts) ask here instead of reading the bridge each time.
import { isDesktopShell, shellMeta } from '@/shell/core';

let platformName: string | null = null;

/** Stores the platform name given synchronously by the shell ("browser" outside it). */
export function initializePlatform(): void {
  platformName = isDesktopShell() ? shellMeta().platform : 'browser';
}

export function desktopPlatform(): string {
  if (platformName === null) throw new Error('Desktop platform was read before initialization');
  return platformName;
}

export function isMacPlatform(): boolean {
  return desktopPlatform() === 'macos';
}

/** Tests only: forget the stored platform. */
export function resetPlatformForTests(): void {
  platformName = null;
}
