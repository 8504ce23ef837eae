// The backend procedures this program calls, checked against the router's
// type: a procedure missing here, or one the router no longer has, fails the
// typecheck.
import type { inferRouterInputs, inferRouterOutputs } from '@trpc/server';

import type { AppRouter } from './rpc-client';

export type RpcInputs = inferRouterInputs<AppRouter>;
export type RpcOutputs = inferRouterOutputs<AppRouter>;

type Paths<T> = { [R in keyof T & string]: `${R}.${keyof T[R] & string}` }[keyof T & string];
export type ProcedurePath = Paths<RpcInputs>;

const KINDS = {
  'auth.googleExchange': 'mutation',
  'onboarding.getStatus': 'query',
  'onboarding.setStep': 'mutation',
  'account.getProfile': 'query',
  'account.wipeUserData': 'mutation',
  'sttCredentials.mintTempKey': 'query',
  'dictation.endSession': 'mutation',
  'dictation.listSessions': 'query',
  'dictation.clearAllSessions': 'mutation',
  'dictation.deleteSession': 'mutation',
  'dictionary.list': 'query',
  'dictionary.save': 'mutation',
  'dictionary.delete': 'mutation',
  'snippets.list': 'query',
  'snippets.save': 'mutation',
  'snippets.duplicate': 'mutation',
  'snippets.findByTrigger': 'query',
  'snippets.delete': 'mutation',
  'profiles.list': 'query',
  'profiles.listTemplates': 'query',
  'profiles.save': 'mutation',
  'profiles.delete': 'mutation',
  'shortcuts.list': 'query',
  'shortcuts.update': 'mutation',
} as const satisfies Record<ProcedurePath, 'query' | 'mutation'>;

export const PROCEDURE_KINDS: Readonly<Record<ProcedurePath, 'query' | 'mutation'>> = KINDS;

export type EndSessionInput = RpcInputs['dictation']['endSession'];
export type SessionItem = RpcOutputs['dictation']['listSessions']['items'][number];
export type Profile = RpcOutputs['profiles']['list'][number];
export type Snippet = RpcOutputs['snippets']['list'][number];
export type DictionaryEntry = RpcOutputs['dictionary']['list'][number];
export type ShortcutBinding = RpcOutputs['shortcuts']['list'][number];
export type AccountProfile = RpcOutputs['account']['getProfile'];
export type SttKey = RpcOutputs['sttCredentials']['mintTempKey'];
