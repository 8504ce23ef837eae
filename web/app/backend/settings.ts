// The backend's addresses in force (the host's, which dev builds may point at
// a stand-in), without trailing slashes.
import { buildSettings } from '@/shell/core';

function trimSlash(url: string): string {
  return url.replace(/\/+$/, '');
}

export function apiBase(): string {
  return trimSlash(buildSettings().apiBase);
}

export function rpcUrl(): string {
  return `${apiBase()}/trpc`;
}

export function landingBase(): string {
  return trimSlash(buildSettings().landingBase);
}
