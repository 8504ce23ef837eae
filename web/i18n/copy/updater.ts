import { table } from '../shape';

export const UPDATER_COPY = table(
  {
    sessionDialog: {
      title: 'Install update now?',
      bodySuffix: ' in progress. Installing will end the current session.',
      confirm: 'Install',
      cancel: 'Later',
    },
    available: { title: 'New version available', cta: 'Install & restart', dismissAria: 'Dismiss' },
    downloading: { title: 'Downloading' },
    ready: { title: 'Update ready', cta: 'Restart to finish' },
    critical: {
      title: 'Critical update required',
      body: 'This version is no longer supported. Install the update to keep dictating.',
      ctaPrefix: 'Install ',
      ctaSuffix: ' & restart',
      installingPrefix: 'Installing ',
    },
    checking: 'Checking for updates…',
    upToDate: "You're up to date",
    notConfigured: 'Updates are not set up for this build',
    checkFailed: 'Update check failed',
    installFailed: 'Update failed',
    closeAria: 'Close',
    sessionEndFailed: 'The update did not start: the current session could not be ended: ',
  },
  {
    sessionDialog: {
      title: 'Installer la mise à jour maintenant\u00a0?',
      bodySuffix: ' en cours. Installer maintenant terminera la session.',
      confirm: 'Installer',
      cancel: 'Plus tard',
    },
    available: { title: 'Nouvelle version disponible', cta: 'Installer et redémarrer', dismissAria: 'Ignorer' },
    downloading: { title: 'Téléchargement' },
    ready: { title: 'Mise à jour prête', cta: 'Redémarrer pour terminer' },
    critical: {
      title: 'Mise à jour critique requise',
      body: "Cette version n'est plus prise en charge. Installe la mise à jour pour continuer à dicter.",
      ctaPrefix: 'Installer la ',
      ctaSuffix: ' et redémarrer',
      installingPrefix: 'Installation de la ',
    },
    checking: 'Recherche de mises à jour…',
    upToDate: 'Tu es à jour',
    notConfigured: 'Les mises à jour ne sont pas configurées pour cette version',
    checkFailed: 'Échec de la vérification des mises à jour',
    installFailed: 'Échec de la mise à jour',
    closeAria: 'Fermer',
    sessionEndFailed: "La mise à jour n'a pas démarré\u00a0: la session en cours n'a pas pu être terminée\u00a0: ",
  },
);
