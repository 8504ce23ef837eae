// The profile editor's form and the texts and colours the list derives from
// profiles, as plain functions.
import { APP_CATALOG, findAppById, type AppCatalogEntry, type AppCategory } from '@/dictation/app-catalog';
import { CLEANUP_MODEL_IDS } from '@/dictation/text-refinement';
import { countNoun } from '@/i18n';
import type { Profile, ProfileInput } from '@/app/lists/profiles';

export const PRIORITY_MIN = 0;
export const PRIORITY_MAX = 1000;
/** Patterns become regular expressions at dictation start: short and without star runs. */
export const MAX_PATTERN_LENGTH = 200;

export interface ProfileForm {
  name: string;
  priority: number;
  appIds: string[];
  customPatterns: string[];
  promptContent: string;
  languages: string[];
  cleanupEnabled: boolean;
  cleanupModel: string | null;
}

export const EMPTY: Readonly<ProfileForm> = Object.freeze({
  name: '',
  priority: 0,
  appIds: [],
  customPatterns: [],
  promptContent: '',
  languages: [],
  cleanupEnabled: false,
  cleanupModel: null,
});

export function emptyForm(): ProfileForm {
  return { ...EMPTY, appIds: [], customPatterns: [], languages: [] };
}

export function profileToForm(profile: Profile): ProfileForm {
  return {
    name: profile.name,
    priority: profile.priority,
    appIds: [...profile.matcher.appIds],
    customPatterns: [...profile.matcher.customPatterns],
    promptContent: profile.promptContent,
    languages: [...profile.languages],
    cleanupEnabled: profile.cleanupEnabled,
    cleanupModel: profile.cleanupModel,
  };
}

/** A whole number within the offered bounds; empty or not a number gives 0. */
export function clampPriority(value: number): number {
  if (!Number.isFinite(value)) return PRIORITY_MIN;
  return Math.min(PRIORITY_MAX, Math.max(PRIORITY_MIN, Math.trunc(value)));
}

export function parsePriority(text: string): number {
  const trimmed = text.trim();
  return trimmed === '' ? 0 : clampPriority(Number(trimmed));
}

export function formToInput(form: ProfileForm, id?: string): ProfileInput {
  const input: ProfileInput = {
    name: form.name.trim(),
    priority: clampPriority(form.priority),
    promptContent: form.promptContent,
    languages: [...form.languages],
    cleanupEnabled: form.cleanupEnabled,
    cleanupModel: form.cleanupModel,
    matcher: { appIds: [...form.appIds], customPatterns: [...form.customPatterns] },
  };
  if (id !== undefined) input.id = id;
  return input;
}

/** Only ids the catalogue knows count: an unknown one matches nothing visible. */
export function knownAppIds(appIds: readonly string[]): string[] {
  return appIds.filter((id) => findAppById(id) !== undefined);
}

export function canSubmit(form: ProfileForm, isDefault: boolean): boolean {
  if (form.name.trim() === '' || form.promptContent.trim() === '') return false;
  if (isDefault) return true;
  return knownAppIds(form.appIds).length > 0 || form.customPatterns.length > 0;
}

export function normalizePattern(text: string): string {
  return text.trim().replace(/\*{2,}/g, '*');
}

/** The patterns with `text` added, or the same list when it is empty, too long or already there. */
export function addPattern(patterns: readonly string[], text: string): readonly string[] {
  const pattern = normalizePattern(text);
  if (pattern === '' || pattern.length > MAX_PATTERN_LENGTH || patterns.includes(pattern)) return patterns;
  return [...patterns, pattern];
}

export function toggleApp(appIds: readonly string[], id: string): string[] {
  return appIds.includes(id) ? appIds.filter((a) => a !== id) : [...appIds, id];
}

export interface SummaryTexts {
  customUrlSingular: string;
  customUrlPlural: string;
}

/** "Slack · Gmail + 2 custom URLs"; empty when the matcher names nothing known. */
export function matcherSummary(matcher: Profile['matcher'], texts: SummaryTexts): string {
  const names = matcher.appIds.map((id) => findAppById(id)?.name).filter((name): name is string => Boolean(name));
  const parts: string[] = [];
  if (names.length > 0) parts.push(names.join(' · '));
  if (matcher.customPatterns.length > 0) parts.push(countNoun(matcher.customPatterns.length, texts.customUrlSingular, texts.customUrlPlural));
  return parts.join(' + ');
}

export function languagesBadge(languages: readonly string[], autoText: string): string {
  return languages.length === 0 ? autoText : languages.map((code) => code.toUpperCase()).join(' · ');
}

export type ModelLabelKey = 'haiku' | 'sonnet' | 'opus';

export function modelLabelKey(id: string): ModelLabelKey {
  if (id === CLEANUP_MODEL_IDS[0]) return 'haiku';
  if (id === CLEANUP_MODEL_IDS[1]) return 'sonnet';
  return 'opus';
}

export const TILE_COLORS = ['acid', 'pink', 'blue', 'violet', 'cyan', 'yellow', 'red'] as const;
export type TileColor = (typeof TILE_COLORS)[number];

export const TILE_FILL: Record<TileColor, string> = {
  acid: '#8fb300',
  pink: '#d6457f',
  blue: '#2f6fd6',
  violet: '#7a4fd1',
  cyan: '#1895a8',
  yellow: '#c99a06',
  red: '#d0402b',
};

/** A stable colour index from the name's UTF-16 units, the same name always giving the same colour. */
export function hashIndex(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i += 1) h = (Math.imul(h, 31) + name.charCodeAt(i)) | 0;
  return Math.abs(h) % TILE_COLORS.length;
}

/** The first character as a reader sees it: a whole code point, never half of an emoji. */
export function initialOf(name: string): string {
  const first = [...name.trim()][0];
  return first ? first.toUpperCase() : '?';
}

export function filterApps(category: AppCategory | 'all', query: string, locale: string, catalog: readonly AppCatalogEntry[] = APP_CATALOG): AppCatalogEntry[] {
  const q = query.trim().toLowerCase();
  const collator = new Intl.Collator(locale);
  return catalog
    .filter((app) => category === 'all' || app.category === category)
    .filter((app) => q === '' || app.name.toLowerCase().includes(q) || (app.aliases ?? []).some((alias) => alias.toLowerCase().includes(q)))
    .sort((a, b) => Number(Boolean(b.featured)) - Number(Boolean(a.featured)) || collator.compare(a.name, b.name));
}
