import { table } from '../shape';

// The island's labels are stored in capitals, as shown.
export const ISLAND_COPY = table(
  {
    dictation: 'DICTATION',
    inserted: 'INSERTED',
    wordSingular: 'WORD',
    wordPlural: 'WORDS',
    processing: { finalizing: 'TRANSCRIBING', refining: 'AI REFINEMENT', inserting: 'INSERTING' },
    update: { restartAria: 'Restart Sorvel to apply the update' },
    recovery: {
      failed: 'INSERTION FAILED',
      recover: 'RECOVER',
      copying: 'COPYING…',
      recoverAria: 'Copy the uninserted text to the clipboard',
    },
    copied: { label: 'COPIED', hint: 'PASTE IT WHEREVER YOU WANT' },
    sttBlocked: {
      invalid_key: 'INVALID SONIOX KEY',
      no_credit: 'SONIOX CREDIT EXHAUSTED',
      provider_down: 'SONIOX UNAVAILABLE',
      network: 'OFFLINE',
    },
    history: {
      latest: 'LATEST',
      loading: 'LOADING',
      empty: 'NO DICTATIONS',
      unavailable: 'HISTORY UNAVAILABLE',
      copying: 'COPYING…',
      copyAria: 'Copy this dictation',
    },
  },
  {
    dictation: 'DICTÉE',
    inserted: 'INSÉRÉ',
    wordSingular: 'MOT',
    wordPlural: 'MOTS',
    processing: { finalizing: 'TRANSCRIPTION', refining: 'POLISSAGE IA', inserting: 'INSERTION' },
    update: { restartAria: 'Redémarrer Sorvel pour appliquer la mise à jour' },
    recovery: {
      failed: "ÉCHEC DE L'INSERTION",
      recover: 'RÉCUPÉRER',
      copying: 'COPIE…',
      recoverAria: 'Copier le texte non inséré dans le presse-papiers',
    },
    copied: { label: 'COPIÉ', hint: 'COLLE-LE OÙ TU VEUX' },
    sttBlocked: {
      invalid_key: 'CLÉ SONIOX INVALIDE',
      no_credit: 'CRÉDIT SONIOX ÉPUISÉ',
      provider_down: 'SONIOX INDISPONIBLE',
      network: 'HORS LIGNE',
    },
    history: {
      latest: 'DERNIÈRE',
      loading: 'CHARGEMENT',
      empty: 'AUCUNE DICTÉE',
      unavailable: 'HISTORIQUE INDISPONIBLE',
      copying: 'COPIE…',
      copyAria: 'Copier cette dictée',
    },
  },
);
