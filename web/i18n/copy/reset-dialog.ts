import { table } from '../shape';

export const RESET_DIALOG_COPY = table(
  {
    title: 'Reset everything?',
    description:
      'This deletes your profiles, snippets, dictionary entries and dictations from Sorvel. Your account stays. This cannot be undone.',
    confirmPrefix: 'Type ',
    confirmSuffix: ' to confirm.',
    errorFallback: 'Could not reset.',
    cancel: 'Cancel',
    confirm: 'Reset everything',
    confirming: 'Resetting…',
  },
  {
    title: 'Tout réinitialiser\u00a0?',
    description:
      'Tes profils, snippets, entrées du dictionnaire et dictées seront supprimés de Sorvel. Ton compte reste. Impossible de revenir en arrière.',
    confirmPrefix: 'Tape ',
    confirmSuffix: ' pour confirmer.',
    errorFallback: 'Impossible de réinitialiser.',
    cancel: 'Annuler',
    confirm: 'Tout réinitialiser',
    confirming: 'Réinitialisation…',
  },
);
