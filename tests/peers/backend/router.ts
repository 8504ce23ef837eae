// The stand-in backend's procedures. The web client takes its types from its
// own `AppRouter`; the check at the end breaks the typecheck when a procedure,
// input or output here strays from it.
import { initTRPC, TRPCError } from '@trpc/server';
import { randomBytes, randomUUID } from 'node:crypto';
import superjson from 'superjson';
import { z } from 'zod';

import type { AppRouter as ClientRouter } from '../../../web/app/backend/app-router';
import { Faults } from './faults';
import { ONBOARDING_STEPS, PROFILE_TEMPLATES, s256, type Store, type User } from './store';

export interface Context {
  store: Store;
  faults: Faults;
  user: User | null;
  settings: { mintExpirySeconds: number };
  /** Decoded inputs of every call, for tests. */
  calls: { path: string; input: unknown; userId: string | null }[];
}

const t = initTRPC.context<Context>().create({ transformer: superjson, isDev: false });

// Injected faults and delays apply to every procedure by its path.
const withFaults = t.middleware(async ({ ctx, path, getRawInput, next }) => {
  ctx.calls.push({ path, input: await getRawInput(), userId: ctx.user?.id ?? null });
  const fault = ctx.faults.take(`trpc:${path}`);
  if (fault?.delayMs) await new Promise((resolve) => setTimeout(resolve, fault.delayMs));
  if (fault?.status) {
    throw new TRPCError({ code: codeForStatus(fault.status), message: fault.message ?? 'Injected failure' });
  }
  return next();
});

const publicProcedure = t.procedure.use(withFaults);

const authed = publicProcedure.use(({ ctx, next }) => {
  if (!ctx.user) throw new TRPCError({ code: 'UNAUTHORIZED', message: 'You must be signed in' });
  return next({ ctx: { ...ctx, user: ctx.user, data: ctx.store.userData(ctx.user.id) } });
});

function codeForStatus(status: number): TRPCError['code'] {
  switch (status) {
    case 400: return 'BAD_REQUEST';
    case 401: return 'UNAUTHORIZED';
    case 403: return 'FORBIDDEN';
    case 404: return 'NOT_FOUND';
    case 409: return 'CONFLICT';
    case 429: return 'TOO_MANY_REQUESTS';
    default: return 'INTERNAL_SERVER_ERROR';
  }
}

const id = z.string().min(1);
const optionalId = z.string().min(1).optional();

// Strict, so a report carrying a field the backend does not take (a user id,
// the window title under its stored name) is refused rather than dropped.
const endSessionInput = z.strictObject({
  id,
  startedAt: z.date(),
  endedAt: z.date(),
  status: z.enum(['done', 'cancelled', 'failed']),
  profileId: z.string().nullable(),
  finalText: z.string().nullish(),
  insertMethod: z.enum(['keystrokes', 'clipboard']).nullish(),
  sttDurationSeconds: z.number().int().min(0),
  llmTokens: z.number().int().min(0),
  cancelReason: z.string().nullish(),
  failureReason: z.string().nullish(),
  sttSource: z.enum(['byok', 'discovery']).nullish(),
  targetApp: z.strictObject({
    bundleId: z.string(),
    exeName: z.string(),
    name: z.string(),
    focusedUrl: z.string().nullable().optional(),
  }),
});

/** Two triggers are the same when they match trimmed, case ignored; a copy gets "(copy)" added so it never clashes. */
const sameTrigger = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

const snippetScope = z.union([
  z.object({ type: z.literal('global') }),
  z.object({ type: z.literal('profiles'), profileIds: z.array(z.string()) }),
]);

const profileInput = z.object({
  id: optionalId,
  name: z.string().trim().min(1, 'Name is required').max(100),
  priority: z.number().int().min(0).max(1000),
  promptContent: z.string().max(20_000),
  languages: z.array(z.string()),
  cleanupEnabled: z.boolean(),
  cleanupModel: z.string().nullable(),
  matcher: z.object({ appIds: z.array(z.string()), customPatterns: z.array(z.string()) }),
});

function notFound(what: string): never {
  throw new TRPCError({ code: 'NOT_FOUND', message: `${what} not found` });
}

function sessionItems(sessions: Map<string, import('./store').DictationRecord>) {
  return [...sessions.values()].sort((a, b) => b.startedAt.getTime() - a.startedAt.getTime());
}

export const appRouter = t.router({
  auth: t.router({
    googleExchange: publicProcedure
      .input(z.object({ code: z.string().min(1), codeVerifier: z.string().min(43).max(128), redirectUri: z.string().url() }))
      .mutation(({ ctx, input }) => {
        const grant = ctx.store.googleCodes.get(input.code);
        if (!grant) throw new TRPCError({ code: 'BAD_REQUEST', message: 'invalid_grant: unknown or used code' });
        ctx.store.googleCodes.delete(input.code);
        if (grant.redirectUri !== input.redirectUri) {
          throw new TRPCError({ code: 'BAD_REQUEST', message: 'invalid_grant: redirect_uri mismatch' });
        }
        if (grant.method !== 'S256' || s256(input.codeVerifier) !== grant.challenge) {
          throw new TRPCError({ code: 'BAD_REQUEST', message: 'invalid_grant: code verifier mismatch' });
        }
        const idToken = randomBytes(32).toString('base64url');
        ctx.store.idTokens.set(idToken, { email: grant.email, name: grant.name });
        return { idToken };
      }),
  }),

  onboarding: t.router({
    getStatus: authed.query(({ ctx }) => ({
      completed: ctx.data.onboardingStep === 'completed',
      step: ctx.data.onboardingStep,
    })),
    setStep: authed.input(z.object({ step: z.enum(ONBOARDING_STEPS) })).mutation(({ ctx, input }) => {
      ctx.data.onboardingStep = input.step;
      return { step: input.step, completed: input.step === 'completed' };
    }),
  }),

  account: t.router({
    getProfile: authed.query(({ ctx }) => ({
      id: ctx.user.id,
      name: ctx.user.name,
      email: ctx.user.email,
      image: ctx.user.image,
      provider: ctx.user.provider,
      emailVerified: ctx.user.emailVerified,
      createdAt: ctx.user.createdAt,
    })),
    wipeUserData: authed.mutation(({ ctx }) => {
      ctx.store.data.delete(ctx.user.id);
      ctx.store.userData(ctx.user.id);
      return { success: true as const };
    }),
  }),

  sttCredentials: t.router({
    mintTempKey: authed.query(({ ctx }) => ({
      apiKey: `temp:${randomBytes(18).toString('base64url')}`,
      expiresAt: new Date(Date.now() + ctx.settings.mintExpirySeconds * 1000),
    })),
  }),

  dictation: t.router({
    endSession: authed.input(endSessionInput).mutation(({ ctx, input }) => {
      // The outbox may resend a session: a repeat id updates, never duplicates.
      const previous = ctx.data.sessions.get(input.id);
      ctx.data.sessions.set(input.id, {
        id: input.id,
        startedAt: input.startedAt,
        endedAt: input.endedAt,
        status: input.status,
        profileId: input.profileId,
        finalText: input.finalText ?? null,
        insertMethod: input.insertMethod ?? null,
        sttDuration: input.sttDurationSeconds,
        llmTokens: input.llmTokens,
        cancelReason: input.cancelReason ?? null,
        failureReason: input.failureReason ?? null,
        sttSource: input.sttSource ?? null,
        targetAppBundleId: input.targetApp.bundleId,
        targetAppName: input.targetApp.name,
        targetAppExeName: input.targetApp.exeName,
        focusedUrl: input.targetApp.focusedUrl ?? null,
        receivedCount: (previous?.receivedCount ?? 0) + 1,
      });
      return { id: input.id, duplicate: previous !== undefined };
    }),
    listSessions: authed
      .input(z.object({ limit: z.number().int().min(1).max(200), cursor: z.string().nullish() }))
      .query(({ ctx, input }) => {
        const all = sessionItems(ctx.data.sessions);
        const start = input.cursor ? all.findIndex((s) => s.id === input.cursor) + 1 : 0;
        const page = all.slice(start, start + input.limit);
        const more = start + input.limit < all.length;
        return {
          items: page.map(({ receivedCount: _count, ...item }) => item),
          nextCursor: more ? page[page.length - 1].id : null,
        };
      }),
    clearAllSessions: authed.mutation(({ ctx }) => {
      const deleted = ctx.data.sessions.size;
      ctx.data.sessions.clear();
      return { deleted };
    }),
    deleteSession: authed.input(z.object({ id })).mutation(({ ctx, input }) => {
      if (!ctx.data.sessions.delete(input.id)) notFound('Session');
      return { id: input.id };
    }),
  }),

  dictionary: t.router({
    list: authed.query(({ ctx }) => ctx.data.dictionary.map(({ createdAt: _c, ...entry }) => ({ ...entry, variants: [...entry.variants] }))),
    save: authed
      .input(z.object({ id: optionalId, term: z.string().trim().min(1, 'Term is required').max(100), variants: z.array(z.string().trim().min(1).max(100)).max(10) }))
      .mutation(({ ctx, input }) => {
        const list = ctx.data.dictionary;
        const clash = list.find((e) => e.id !== input.id && e.term.toLowerCase() === input.term.toLowerCase());
        if (clash) throw new TRPCError({ code: 'CONFLICT', message: `"${clash.term}" is already in your dictionary` });
        if (input.id) {
          const entry = list.find((e) => e.id === input.id) ?? notFound('Entry');
          entry.term = input.term;
          entry.variants = [...input.variants];
          return { id: entry.id };
        }
        const entry = { id: randomUUID(), term: input.term, variants: [...input.variants], createdAt: new Date() };
        list.push(entry);
        return { id: entry.id };
      }),
    delete: authed.input(z.object({ id })).mutation(({ ctx, input }) => {
      const index = ctx.data.dictionary.findIndex((e) => e.id === input.id);
      if (index < 0) notFound('Entry');
      ctx.data.dictionary.splice(index, 1);
      return { id: input.id };
    }),
  }),

  snippets: t.router({
    list: authed.query(({ ctx }) => ctx.data.snippets.map((s) => ({ ...s }))),
    save: authed
      .input(z.object({
        id: optionalId,
        triggerPhrase: z.string().trim().min(2).max(100),
        expansion: z.string().min(1).max(10_000),
        caseSensitive: z.boolean(),
        scope: snippetScope,
      }))
      .mutation(({ ctx, input }) => {
        const list = ctx.data.snippets;
        const clash = list.find((s) => s.id !== input.id && sameTrigger(s.triggerPhrase, input.triggerPhrase));
        if (clash) throw new TRPCError({ code: 'CONFLICT', message: `Trigger "${clash.triggerPhrase}" already exists.` });
        if (input.id) {
          const snippet = list.find((s) => s.id === input.id) ?? notFound('Snippet');
          Object.assign(snippet, { triggerPhrase: input.triggerPhrase, expansion: input.expansion, caseSensitive: input.caseSensitive, scope: input.scope });
          return { id: snippet.id };
        }
        const snippet = { id: randomUUID(), triggerPhrase: input.triggerPhrase, expansion: input.expansion, caseSensitive: input.caseSensitive, scope: input.scope, createdAt: new Date() };
        list.push(snippet);
        return { id: snippet.id };
      }),
    duplicate: authed.input(z.object({ sourceId: id })).mutation(({ ctx, input }) => {
      const list = ctx.data.snippets;
      const source = list.find((s) => s.id === input.sourceId) ?? notFound('Snippet');
      let trigger = `${source.triggerPhrase} (copy)`;
      for (let n = 2; list.some((s) => sameTrigger(s.triggerPhrase, trigger)); n += 1) trigger = `${source.triggerPhrase} (copy ${n})`;
      const copy = { ...source, id: randomUUID(), triggerPhrase: trigger, createdAt: new Date() };
      list.push(copy);
      return { ...copy };
    }),
    findByTrigger: authed.input(z.object({ triggerPhrase: z.string() })).query(({ ctx, input }) => {
      const found = ctx.data.snippets.find((s) => sameTrigger(s.triggerPhrase, input.triggerPhrase));
      return found ? { ...found } : null;
    }),
    delete: authed.input(z.object({ id })).mutation(({ ctx, input }) => {
      const index = ctx.data.snippets.findIndex((s) => s.id === input.id);
      if (index < 0) notFound('Snippet');
      ctx.data.snippets.splice(index, 1);
      return { id: input.id };
    }),
  }),

  profiles: t.router({
    list: authed.query(({ ctx }) => ctx.data.profiles.map((p) => ({ ...p, languages: [...p.languages], matcher: { ...p.matcher } }))),
    listTemplates: authed.query(() => PROFILE_TEMPLATES.map((tpl) => ({ ...tpl }))),
    save: authed.input(profileInput).mutation(({ ctx, input }) => {
      const list = ctx.data.profiles;
      if (input.id) {
        const profile = list.find((p) => p.id === input.id) ?? notFound('Profile');
        const { id: _id, ...fields } = input;
        Object.assign(profile, fields);
        return { id: profile.id };
      }
      const { id: _id, ...fields } = input;
      const profile = { ...fields, id: randomUUID(), isDefault: false, createdAt: new Date() };
      list.push(profile);
      return { id: profile.id };
    }),
    delete: authed.input(z.object({ id })).mutation(({ ctx, input }) => {
      const index = ctx.data.profiles.findIndex((p) => p.id === input.id);
      if (index < 0) notFound('Profile');
      if (ctx.data.profiles[index].isDefault) throw new TRPCError({ code: 'BAD_REQUEST', message: 'The default profile cannot be deleted' });
      ctx.data.profiles.splice(index, 1);
      return { id: input.id };
    }),
  }),

  shortcuts: t.router({
    list: authed.query(({ ctx }) => ctx.data.shortcuts.map((b) => ({ ...b }))),
    update: authed
      .input(z.object({ action: z.string().min(1), combo: z.string().min(1).max(64) }))
      .mutation(({ ctx, input }) => {
        let binding = ctx.data.shortcuts.find((b) => b.action === input.action);
        if (!binding) {
          binding = { action: input.action, currentCombo: input.combo, defaultCombo: input.combo, source: 'user' };
          ctx.data.shortcuts.push(binding);
        }
        binding.currentCombo = input.combo;
        binding.source = input.combo === binding.defaultCombo ? 'default' : 'user';
        return { ...binding };
      }),
  }),
});

export type AppRouter = typeof appRouter;

type Same<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
const matchesClient: Same<AppRouter['_def']['record'], ClientRouter['_def']['record']> = true;
void matchesClient;
