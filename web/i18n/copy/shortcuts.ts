import { table } from '../shape';

export const SHORTCUTS_COPY = table(
  {
    header: {
      title: 'Shortcuts',
      subtitle: 'Press the keys, speak, release. Try yours below.',
    },
    actions: { dictation: 'Dictation' },
    tester: {
      phase: {
        idle: 'Try it — hold the keys',
        listening: 'Listening… say something',
        releaseNow: 'Got it — release to insert',
        nailed: 'Nailed it',
      },
      checklist: { hold: 'Hold', speak: 'Speak', release: 'Release' },
      transcript: { placeholder: 'Your dictation will appear here…', listeningAria: 'Listening' },
    },
    editor: {
      sectionTitle: 'Customize',
      change: 'Change',
      resetToDefault: 'Reset to default',
      successUpdated: 'Shortcut updated',
      successReset: 'Shortcut reset to default',
      failedUpdate: 'Failed to update shortcut',
      failedReset: 'Failed to reset shortcut',
    },
    capture: {
      titlePrefix: 'Change shortcut for ',
      description: 'Hold the keys, then release to confirm. Press Esc to cancel.',
      cancel: 'Cancel',
      save: 'Save',
      hint: 'Press your new combo…',
      fnSuggestion: 'Tip: holding Fn alone makes a comfortable dictation key.',
      useFn: 'Use Fn',
      reasonDangerous: 'This combination is a common system shortcut (copy, paste, save, quit…). Pick another.',
      reasonInvalid: 'A regular key cannot be used alone. Add a modifier or choose F1–F12.',
      reasonOsIntercepted:
        'The OS intercepted your combo (Spotlight, Mission Control, window manager…). Pick a different combination.',
      reasonTakenExternal: 'This combination is already used by another app.',
      reasonFnWarning: 'Fn may also trigger the emoji picker or dictation of your system. Turn those off if they get in the way.',
      reasonHoldHint: 'Modifier-only shortcuts work as press-and-hold: hold them while you speak.',
      reasonAccessibility: 'Sorvel needs Accessibility access to listen for this shortcut.',
      reasonNativeUnsupported: 'Fn shortcuts and modifier holds are only available on macOS for now.',
      openAccessibility: 'Open Accessibility settings',
      messageIdle: 'Waiting for keys…',
      messageHolding: 'Keep holding… release to confirm.',
      messageChecking: 'Checking availability…',
      messageOk: '✓ Available — click Save to apply.',
    },
  },
  {
    header: {
      title: 'Raccourcis',
      subtitle: "Appuie sur les touches, parle, relâche. Essaie le tien ci-dessous.",
    },
    actions: { dictation: 'Dictée' },
    tester: {
      phase: {
        idle: 'Essaie — maintiens les touches',
        listening: "J'écoute… dis quelque chose",
        releaseNow: "C'est bon — relâche pour insérer",
        nailed: 'Parfait',
      },
      checklist: { hold: 'Maintiens', speak: 'Parle', release: 'Relâche' },
      transcript: { placeholder: 'Ta dictée apparaîtra ici…', listeningAria: 'Écoute en cours' },
    },
    editor: {
      sectionTitle: 'Personnaliser',
      change: 'Modifier',
      resetToDefault: 'Rétablir par défaut',
      successUpdated: 'Raccourci mis à jour',
      successReset: 'Raccourci rétabli par défaut',
      failedUpdate: 'Impossible de mettre à jour le raccourci',
      failedReset: 'Impossible de rétablir le raccourci',
    },
    capture: {
      titlePrefix: 'Modifier le raccourci\u00a0: ',
      description: 'Maintiens les touches, puis relâche pour confirmer. Appuie sur Échap pour annuler.',
      cancel: 'Annuler',
      save: 'Enregistrer',
      hint: 'Tape ta nouvelle combinaison…',
      fnSuggestion: 'Astuce\u00a0: la touche Fn seule fait une touche de dictée confortable.',
      useFn: 'Utiliser Fn',
      reasonDangerous:
        'Cette combinaison est un raccourci système courant (copier, coller, enregistrer, quitter…). Choisis-en une autre.',
      reasonInvalid: 'Une touche ordinaire ne peut pas être utilisée seule. Ajoute un modificateur ou choisis F1–F12.',
      reasonOsIntercepted:
        'Le système a intercepté ta combinaison (Spotlight, Mission Control, gestionnaire de fenêtres…). Choisis-en une autre.',
      reasonTakenExternal: 'Cette combinaison est déjà utilisée par une autre app.',
      reasonFnWarning:
        "Fn peut aussi ouvrir le sélecteur d'emoji ou la dictée du système. Désactive-les s'ils te gênent.",
      reasonHoldHint: "Les raccourcis de modificateurs seuls s'utilisent en appui long\u00a0: maintiens-les pendant que tu parles.",
      reasonAccessibility: "Sorvel a besoin de l'accès Accessibilité pour écouter ce raccourci.",
      reasonNativeUnsupported:
        "Les raccourcis Fn et les appuis longs sur modificateurs ne sont disponibles que sur macOS pour l'instant.",
      openAccessibility: 'Ouvrir les réglages Accessibilité',
      messageIdle: 'En attente des touches…',
      messageHolding: 'Continue de maintenir… relâche pour confirmer.',
      messageChecking: 'Vérification de la disponibilité…',
      messageOk: '✓ Disponible — clique sur Enregistrer pour appliquer.',
    },
  },
);
