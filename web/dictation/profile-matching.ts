// Which of the user's profiles applies to the focused application. The
// default profile applies only when no other profile matches.

import { APP_CATALOG, findAppById, hasLinuxId, type AppCatalogEntry } from './app-catalog';
import type { DictationProfile, FocusedApp, ProfileResolverPort } from './ports';

/** The fields of a backend profile record read here. */
export interface ProfileRecord {
  id: string;
  name: string;
  priority: number;
  isDefault: boolean;
  createdAt: Date | string | number;
  matcher?: { appIds?: readonly string[]; customPatterns?: readonly string[] } | null;
  cleanupEnabled: boolean;
  languages: readonly string[];
  promptContent: string;
  cleanupModel: string | null;
}

export const NO_PROFILE_MESSAGE = 'ApiProfileResolverAdapter: no profile resolved (user has no Default — UC-007 violated)';

/** Dates may arrive as Date objects or as texts, depending on the encoding. */
function timeOf(value: Date | string | number | null | undefined): number {
  if (value instanceof Date) return value.getTime();
  if (typeof value === 'number') return value;
  if (typeof value === 'string') {
    const parsed = Date.parse(value);
    return Number.isNaN(parsed) ? 0 : parsed;
  }
  return 0;
}

export function urlContainsHost(url: string, host: string): boolean {
  const withScheme = url.startsWith('http') ? url : `https://${url}`;
  try {
    const hostname = new URL(withScheme).hostname;
    return hostname === host || hostname.endsWith(`.${host}`);
  } catch {
    return url.includes(host);
  }
}

function stripScheme(text: string): string {
  return text.replace(/^https?:\/\//, '');
}

/**
 * Anchored, case-sensitive glob where "*" spans any characters. Matched piece
 * by piece rather than as a regular expression, so a pattern full of stars
 * cannot make a long URL take exponential time.
 */
export function globMatches(pattern: string, url: string): boolean {
  const pieces = stripScheme(pattern).split('*');
  const text = stripScheme(url);
  if (pieces.length === 1) return text === pieces[0];
  const first = pieces[0];
  const last = pieces[pieces.length - 1];
  if (text.length < first.length + last.length) return false;
  if (!text.startsWith(first) || !text.endsWith(last)) return false;
  let at = first.length;
  const end = text.length - last.length;
  for (const piece of pieces.slice(1, -1)) {
    const found = text.indexOf(piece, at);
    if (found < 0 || found + piece.length > end) return false;
    at = found + piece.length;
  }
  return true;
}

function appMatches(entry: AppCatalogEntry, target: FocusedApp): boolean {
  if (target.bundleId !== '' && entry.bundleIds.includes(target.bundleId)) return true;
  // Linux reports the window class as bundleId, and the executable's name.
  if (hasLinuxId(entry, target.bundleId) || hasLinuxId(entry, target.exeName)) return true;
  const url = target.focusedUrl;
  return url !== undefined && url !== null && entry.urlPatterns.some((host) => urlContainsHost(url, host));
}

export function profileMatchesTarget(
  profile: ProfileRecord,
  target: FocusedApp,
  catalog: readonly AppCatalogEntry[] = APP_CATALOG,
): boolean {
  const byId = catalog === APP_CATALOG ? findAppById : (id: string) => catalog.find((entry) => entry.id === id);
  for (const id of profile.matcher?.appIds ?? []) {
    const entry = byId(id);
    if (entry && appMatches(entry, target)) return true;
  }
  const url = target.focusedUrl;
  if (url === undefined || url === null) return false;
  return (profile.matcher?.customPatterns ?? []).some((pattern) => globMatches(pattern, url));
}

export function matchProfile<P extends ProfileRecord>(
  profiles: readonly P[],
  targetApp: FocusedApp,
  catalog: readonly AppCatalogEntry[] = APP_CATALOG,
): P | null {
  const candidates = profiles.filter((profile) => !profile.isDefault && profileMatchesTarget(profile, targetApp, catalog));
  if (candidates.length === 0) return profiles.find((profile) => profile.isDefault) ?? null;
  // Array.prototype.sort is stable: equal candidates keep their list order.
  const ranked = [...candidates].sort(
    (a, b) => (Number(b.priority) || 0) - (Number(a.priority) || 0) || timeOf(b.createdAt) - timeOf(a.createdAt),
  );
  return ranked[0];
}

export function toDictationProfile(profile: ProfileRecord): DictationProfile {
  return {
    id: profile.id,
    cleanupEnabled: profile.cleanupEnabled,
    languages: [...(profile.languages ?? [])],
    promptContent: profile.promptContent ?? '',
    cleanupModel: profile.cleanupModel ?? null,
  };
}

export class ApiProfileResolverAdapter implements ProfileResolverPort {
  constructor(
    private readonly loadProfiles: () => readonly ProfileRecord[],
    private readonly onResolved: (name: string) => void = () => {},
  ) {}

  async resolve(targetApp: FocusedApp, signal?: AbortSignal): Promise<DictationProfile> {
    if (signal?.aborted) throw new Error('Profile resolution aborted');
    const profile = matchProfile(this.loadProfiles() ?? [], targetApp, APP_CATALOG);
    if (!profile) throw new Error(NO_PROFILE_MESSAGE);
    this.onResolved(profile.name);
    return toDictationProfile(profile);
  }

  resolveProfile(targetApp: FocusedApp, signal: AbortSignal): Promise<DictationProfile> {
    return this.resolve(targetApp, signal);
  }
}
