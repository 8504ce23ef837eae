import { table } from '../shape';

const en = {
    title: "API keys",
    subtitle: "Sorvel is free — transcription and AI Polish run on your own keys.",
    soniox: {
      name: "Soniox",
      role: "Transcription (dictation + meetings)",
    },
    anthropic: {
      name: "Anthropic",
      role: "AI Polish (text refinement)",
      optional: "Optional — without a key, raw text is inserted",
    },
    status: {
      absent: "Absent",
      validPrefix: "Valid on ",
      error: "Failing — test or replace the key",
    },
    actions: {
      add: "",
      replace: "Replace",
      remove: "Remove",
      test: "Test",
      save: "Validate",
      cancel: "Cancel",
      testing: "",
      saving: "",
    },
    editor: {
      placeholder: "Paste your key here",
      invalid: "Invalid key — check the copy",
      valid: "",
    },
    tutorial: {
      createKey: "Create my Soniox key",
      step1: "",
      step2: "API Keys menu → Create",
      step3: "Paste the key here",
    },
    toasts: {
      saved: "Key stored in the keychain.",
      removed: "Key removed.",
      testOk: "Key is valid.",
      testFailed: "Invalid key or provider unreachable.",
    },
} as const;

export const API_KEYS_COPY = table(en, en);
