export { apiFetch } from './api-fetch';
export { applyQueryDefaults, createQueryCache, queryClient, queryRetryDelay, QUERY_DEFAULTS } from './query-cache';
export { createRpcClient, MAX_URL_LENGTH, rpc, rpcClient, RpcProvider, useRpc, type AppRouter } from './rpc-client';
export { apiBase, landingBase, rpcUrl } from './settings';
export {
  PROCEDURE_KINDS,
  type AccountProfile,
  type DictionaryEntry,
  type EndSessionInput,
  type ProcedurePath,
  type Profile,
  type RpcInputs,
  type RpcOutputs,
  type SessionItem,
  type ShortcutBinding,
  type Snippet,
  type SttKey,
} from './procedures';
