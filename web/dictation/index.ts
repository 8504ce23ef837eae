// The dictation engine: the actor, its records and ports, and the adapters
// the runtime wires into it.
export * from './ports';
export { createDictationActor } from './dictation-actor';
export { buildTranscriptionOptions, resolveLanguages, sttDurationSeconds, insertionTimeLimitMs, waitFor, isAbortError } from './dictation-helpers';
export { applyDictionary, expandTriggers, type Replacement, type Expansion } from './text-transforms';
export * from './app-catalog';
export {
  ApiProfileResolverAdapter,
  matchProfile,
  toDictationProfile,
  urlContainsHost,
  globMatches,
  type ProfileRecord,
} from './profile-matching';
export { PlatformFocusedAppAdapter, FALLBACK_FOCUSED_APP } from './focused-app';
export {
  AnthropicTextRefinementAdapter,
  ClaudeClient,
  CLEANUP_MODEL_IDS,
  DEFAULT_CLEANUP_MODEL,
  RefinementError,
  buildSystemPrompt,
  maxTokensFor,
  resolveCleanupModel,
  checkAnthropicKey,
  validateAnthropicKey,
  type CleanupModelId,
} from './text-refinement';
export {
  startDictationRuntime,
  stopDictationRuntime,
  subscribeDictation,
  getDictationSnapshot,
  dismissInsertionResult,
} from './dictation-runtime';
export { EMPTY_SNAPSHOT } from './dictation-runtime-controller';
export { buildDictationRuntime, type DictationRuntimeRecord } from './dictation-build';
