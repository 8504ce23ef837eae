import { table } from '../shape';

export const NAV_COPY = table(
  {
    sections: { app: 'App', customization: 'Customization', system: 'System' },
    items: {
      history: 'Dictations',
      profiles: 'Profiles',
      snippets: 'Snippets',
      dictionary: 'Dictionary',
      general: 'General',
      account: 'Account',
      apiKeys: 'API keys',
      shortcuts: 'Shortcuts',
      about: 'About',
      changelog: 'Changelog',
    },
    guardFailure: {
      title: 'Sorvel cannot reach its server.',
      description: 'Check your connection. Sorvel keeps trying by itself.',
      retry: 'Try again',
    },
    outage: "Sorvel cannot reach its server right now. You see what was already loaded; it keeps trying by itself.",
  },
  {
    sections: { app: 'App', customization: 'Personnalisation', system: 'Système' },
    items: {
      history: 'Dictées',
      profiles: 'Profils',
      snippets: 'Snippets',
      dictionary: 'Dictionnaire',
      general: 'Général',
      account: 'Compte',
      apiKeys: 'Clés API',
      shortcuts: 'Raccourcis',
      about: 'À propos',
      changelog: 'Nouveautés',
    },
    guardFailure: {
      title: 'Sorvel ne joint pas son serveur.',
      description: 'Vérifie ta connexion. Sorvel réessaie tout seul.',
      retry: 'Réessayer',
    },
    outage: 'Sorvel ne joint pas son serveur pour le moment. Tu vois ce qui était déjà chargé\u00a0; il réessaie tout seul.',
  },
);

// tagRemove: the kit's tag close button, kept here so it is translated too.
export const CHROME_COPY = table({ headerBack: 'Back', tagRemove: 'Remove' }, { headerBack: 'Retour', tagRemove: 'Retirer' });

export const SIGN_IN_COPY = table(
  {
    welcome: { title: 'Welcome to Sorvel', subtitle: "Speak. We'll handle the typing." },
    footer: {
      trial: 'Dictate anywhere on your computer, in any app.',
      reassurance: 'Your keys stay on this device. Nothing is typed without you.',
    },
    form: {
      tabSignUp: 'Sign up',
      tabSignIn: 'Sign in',
      emailPlaceholder: 'email',
      passwordPlaceholder: 'password',
      ctaSignUp: 'Create account',
      ctaSignIn: 'Sign in',
      authFailed: 'auth failed',
    },
    passwordReset: {
      forgot: 'Forgot your password?',
      title: 'Recover your account',
      description: 'Enter your email to receive a link valid for 1 hour.',
      cta: 'Send reset link',
      genericSuccess: 'If an account exists, an email has been sent.',
      back: 'Back to sign in',
    },
    social: { divider: 'or', google: 'Continue with Google' },
  },
  {
    welcome: { title: 'Bienvenue dans Sorvel', subtitle: "Parle. On s'occupe de la frappe." },
    footer: {
      trial: "Dicte n'importe où sur ton ordinateur, dans n'importe quelle app.",
      reassurance: 'Tes clés restent sur cet appareil. Rien ne se tape sans toi.',
    },
    form: {
      tabSignUp: 'Inscription',
      tabSignIn: 'Connexion',
      emailPlaceholder: 'e-mail',
      passwordPlaceholder: 'mot de passe',
      ctaSignUp: 'Créer un compte',
      ctaSignIn: 'Se connecter',
      authFailed: "échec de l'authentification",
    },
    passwordReset: {
      forgot: 'Mot de passe oublié\u00a0?',
      title: 'Récupérer ton compte',
      description: 'Saisis ton e-mail pour recevoir un lien valable 1 heure.',
      cta: 'Envoyer le lien',
      genericSuccess: 'Si un compte existe, un e-mail a été envoyé.',
      back: 'Retour à la connexion',
    },
    social: { divider: 'ou', google: 'Continuer avec Google' },
  },
);

export const TOAST_COPY = table(
  {
    dictionary: { deleted: 'Term deleted', deleteFailed: 'Delete failed: ' },
    general: { microphoneAccessFailed: 'Could not access microphone', microphoneUpdated: 'Microphone updated' },
    dictation: {
      inserted: 'Dictation inserted.',
      failed: 'Dictation failed. Please try again.',
      audioLost: 'Microphone interrupted — partial text inserted.',
      speechLost: 'Speech service lost — the end of the dictation is missing.',
      polishDisabled: 'Polish disabled — add an Anthropic key in Settings → API keys.',
      shortcutUnavailable: 'Could not register the dictation shortcut ({list}).',
      shortcutUnavailableHint: 'Another application may be using it. Choose another combination in Shortcuts.',
      startFailed: 'Dictation could not start.',
      runtimeLoadFailed: 'Dictation could not load. Trying again…',
    },
  },
  {
    dictionary: { deleted: 'Terme supprimé', deleteFailed: 'Échec de la suppression\u00a0: ' },
    general: { microphoneAccessFailed: "Impossible d'accéder au micro", microphoneUpdated: 'Micro mis à jour' },
    dictation: {
      inserted: 'Dictée insérée.',
      failed: 'Échec de la dictée. Réessaie.',
      audioLost: 'Micro interrompu — texte partiel inséré.',
      speechLost: 'Service vocal perdu — la fin de la dictée manque.',
      polishDisabled: 'Polissage désactivé — ajoute une clé Anthropic dans Réglages → Clés API.',
      shortcutUnavailable: "Impossible d'enregistrer le raccourci de dictée ({list}).",
      shortcutUnavailableHint: "Une autre application l'utilise peut-être. Choisis une autre combinaison dans Raccourcis.",
      startFailed: "La dictée n'a pas pu démarrer.",
      runtimeLoadFailed: "La dictée n'a pas pu se charger. Nouvel essai…",
    },
  },
);

// macOS-only flows; nothing in this build shows them.
export const MEETINGS_COPY = table({}, {});
export const TRANSCRIPTS_COPY = table({}, {});
export const CALENDARS_COPY = table({}, {});

