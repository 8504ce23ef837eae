// In-memory users, sessions and per-user records of the stand-in backend.
import { createHash, randomBytes, randomUUID, scryptSync, timingSafeEqual } from 'node:crypto';

import type { SnippetScope } from '../../../web/app/backend/app-router';

export interface User {
  id: string;
  email: string;
  name: string;
  image: string | null;
  emailVerified: boolean;
  provider: 'email' | 'google';
  locale: string;
  createdAt: Date;
  updatedAt: Date;
  passwordHash: string | null;
}

export interface SessionRecord {
  id: string;
  token: string;
  userId: string;
  createdAt: Date;
  expiresAt: Date;
}

export interface DictationRecord {
  id: string;
  startedAt: Date;
  endedAt: Date;
  status: string;
  profileId: string | null;
  finalText: string | null;
  insertMethod: string | null;
  sttDuration: number;
  llmTokens: number;
  cancelReason: string | null;
  failureReason: string | null;
  sttSource: string | null;
  targetAppBundleId: string | null;
  targetAppName: string | null;
  targetAppExeName: string | null;
  focusedUrl: string | null;
  receivedCount: number;
}

export interface DictionaryEntry {
  id: string;
  term: string;
  variants: string[];
  createdAt: Date;
}

export type { SnippetScope };

export interface Snippet {
  id: string;
  triggerPhrase: string;
  expansion: string;
  caseSensitive: boolean;
  scope: SnippetScope;
  createdAt: Date;
}

export interface Profile {
  id: string;
  name: string;
  priority: number;
  isDefault: boolean;
  promptContent: string;
  languages: string[];
  cleanupEnabled: boolean;
  cleanupModel: string | null;
  matcher: { appIds: string[]; customPatterns: string[] };
  createdAt: Date;
}

export interface ShortcutBinding {
  action: string;
  currentCombo: string;
  defaultCombo: string;
  source: 'default' | 'user';
}

export interface UserData {
  onboardingStep: string | null;
  sessions: Map<string, DictationRecord>;
  dictionary: DictionaryEntry[];
  snippets: Snippet[];
  profiles: Profile[];
  shortcuts: ShortcutBinding[];
}

export const ONBOARDING_STEPS = [
  'microphone',
  'screen_recording',
  'accessibility',
  'hotkey',
  'notifications',
  'soniox_key',
  'completed',
] as const;

export const PROFILE_TEMPLATES = [
  { id: 'tpl-email', name: 'Email', content: 'Rewrite the dictation as a clear, friendly e-mail. Keep the meaning.' },
  { id: 'tpl-chat', name: 'Chat', content: 'Make the dictation a short, casual chat message.' },
  { id: 'tpl-notes', name: 'Notes', content: 'Turn the dictation into tidy bullet notes.' },
];

export const DEFAULT_COMBO = 'Alt+D';
export const SESSION_COOKIE = 'sorvel.session_token';
const SESSION_DAYS = 30;

function hashPassword(password: string): string {
  const salt = randomBytes(16);
  return `${salt.toString('hex')}:${scryptSync(password, salt, 32).toString('hex')}`;
}

function checkPassword(password: string, stored: string): boolean {
  const [saltHex, hashHex] = stored.split(':');
  const expected = Buffer.from(hashHex, 'hex');
  const actual = scryptSync(password, Buffer.from(saltHex, 'hex'), expected.length);
  return timingSafeEqual(actual, expected);
}

export function s256(verifier: string): string {
  return createHash('sha256').update(verifier, 'ascii').digest('base64url');
}

export interface GoogleCode {
  challenge: string;
  method: string;
  redirectUri: string;
  clientId: string;
  email: string;
  name: string;
}

export class Store {
  users = new Map<string, User>();
  sessions = new Map<string, SessionRecord>();
  data = new Map<string, UserData>();
  googleCodes = new Map<string, GoogleCode>();
  idTokens = new Map<string, { email: string; name: string }>();
  mail: { kind: 'verify' | 'reset'; email: string; link: string }[] = [];

  reset(): void {
    this.users.clear();
    this.sessions.clear();
    this.data.clear();
    this.googleCodes.clear();
    this.idTokens.clear();
    this.mail = [];
  }

  findUserByEmail(email: string): User | undefined {
    const wanted = email.trim().toLowerCase();
    for (const user of this.users.values()) if (user.email === wanted) return user;
    return undefined;
  }

  createUser(input: { email: string; name: string; password: string | null; provider: 'email' | 'google'; locale?: string; emailVerified?: boolean }): User {
    const now = new Date();
    const user: User = {
      id: randomUUID(),
      email: input.email.trim().toLowerCase(),
      name: input.name,
      image: null,
      emailVerified: input.emailVerified ?? false,
      provider: input.provider,
      locale: input.locale ?? 'en',
      createdAt: now,
      updatedAt: now,
      passwordHash: input.password === null ? null : hashPassword(input.password),
    };
    this.users.set(user.id, user);
    this.data.set(user.id, freshData(now));
    return user;
  }

  verifyPassword(user: User, password: string): boolean {
    return user.passwordHash !== null && checkPassword(password, user.passwordHash);
  }

  openSession(userId: string): SessionRecord {
    const now = new Date();
    const session: SessionRecord = {
      id: randomUUID(),
      token: randomBytes(32).toString('base64url'),
      userId,
      createdAt: now,
      expiresAt: new Date(now.getTime() + SESSION_DAYS * 86_400_000),
    };
    this.sessions.set(session.token, session);
    return session;
  }

  sessionFor(token: string | undefined): { session: SessionRecord; user: User } | null {
    if (!token) return null;
    const session = this.sessions.get(token);
    if (!session || session.expiresAt.getTime() <= Date.now()) return null;
    const user = this.users.get(session.userId);
    return user ? { session, user } : null;
  }

  userData(userId: string): UserData {
    let data = this.data.get(userId);
    if (!data) {
      data = freshData(new Date());
      this.data.set(userId, data);
    }
    return data;
  }
}

function freshData(now: Date): UserData {
  return {
    onboardingStep: null,
    sessions: new Map(),
    dictionary: [],
    snippets: [],
    profiles: [
      {
        id: randomUUID(),
        name: 'Default',
        priority: 0,
        isDefault: true,
        promptContent: 'Fix punctuation and obvious transcription mistakes. Keep the wording.',
        languages: [],
        cleanupEnabled: false,
        cleanupModel: null,
        matcher: { appIds: [], customPatterns: [] },
        createdAt: now,
      },
    ],
    shortcuts: [{ action: 'dictation', currentCombo: DEFAULT_COMBO, defaultCombo: DEFAULT_COMBO, source: 'default' }],
  };
}

/** Cookie header → name/value map. */
export function parseCookies(header: string | undefined): Map<string, string> {
  const out = new Map<string, string>();
  if (!header) return out;
  for (const part of header.split(';')) {
    const eq = part.indexOf('=');
    if (eq <= 0) continue;
    out.set(part.slice(0, eq).trim(), decodeURIComponent(part.slice(eq + 1).trim()));
  }
  return out;
}
