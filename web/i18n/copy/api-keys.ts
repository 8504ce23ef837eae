import { table } from '../shape';

export const API_KEYS_COPY = table(
  {
    title: 'API keys',
    subtitle: 'Sorvel is free — transcription and AI Polish run on your own keys.',
    soniox: { name: 'Soniox', role: 'Transcription (dictation + meetings)' },
    anthropic: {
      name: 'Anthropic',
      role: 'AI Polish (text refinement)',
      optional: 'Optional — without a key, raw text is inserted',
    },
    status: { absent: 'Absent', validPrefix: 'Valid on ', error: 'Failing — test or replace the key' },
    actions: {
      add: 'Add',
      replace: 'Replace',
      remove: 'Remove',
      test: 'Test',
      save: 'Validate',
      cancel: 'Cancel',
      testing: 'Testing…',
      saving: 'Validating…',
    },
    editor: { placeholder: 'Paste your key here', invalid: 'Invalid key — check the copy', valid: 'Valid key' },
    tutorial: {
      createKey: 'Create my Soniox key',
      step1: 'Sign in to the Soniox console',
      step2: 'API Keys menu → Create',
      step3: 'Paste the key here',
    },
    toasts: {
      saved: 'Key stored in the keychain.',
      removed: 'Key removed.',
      testOk: 'Key is valid.',
      testFailed: 'Invalid key or provider unreachable.',
    },
  },
  {
    title: 'Clés API',
    subtitle: "Sorvel est gratuit — la transcription et le polissage IA utilisent tes propres clés.",
    soniox: { name: 'Soniox', role: 'Transcription (dictée + réunions)' },
    anthropic: {
      name: 'Anthropic',
      role: 'Polissage IA (amélioration du texte)',
      optional: 'Facultatif — sans clé, le texte brut est inséré',
    },
    status: { absent: 'Absente', validPrefix: 'Valide depuis le ', error: 'En échec — teste ou remplace la clé' },
    actions: {
      add: 'Ajouter',
      replace: 'Remplacer',
      remove: 'Supprimer',
      test: 'Tester',
      save: 'Valider',
      cancel: 'Annuler',
      testing: 'Test en cours…',
      saving: 'Validation…',
    },
    editor: { placeholder: 'Colle ta clé ici', invalid: 'Clé invalide — vérifie ta copie', valid: 'Clé valide' },
    tutorial: {
      createKey: 'Créer ma clé Soniox',
      step1: 'Connecte-toi à la console Soniox',
      step2: 'Menu API Keys → Create',
      step3: 'Colle la clé ici',
    },
    toasts: {
      saved: 'Clé enregistrée dans le trousseau.',
      removed: 'Clé supprimée.',
      testOk: 'La clé est valide.',
      testFailed: 'Clé invalide ou fournisseur injoignable.',
    },
  },
);
