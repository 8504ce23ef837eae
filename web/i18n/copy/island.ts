import { table } from '../shape';

const en = {
    dictation: "",
    inserted: "",
    wordSingular: "",
    wordPlural: "",
    processing: {
      finalizing: "",
      refining: "",
      inserting: "",
    },
    update: {
      restartAria: "",
    },
    recovery: {
      failed: "",
      recover: "",
      copying: "",
      recoverAria: "",
    },
    copied: {
      label: "",
      hint: "",
    },
    sttBlocked: {
      invalid_key: "",
      no_credit: "",
      provider_down: "",
      network: "",
    },
    history: {
      latest: "",
      loading: "",
      empty: "",
      unavailable: "",
      copying: "",
      copyAria: "",
    },
} as const;

export const ISLAND_COPY = table(en, en);
