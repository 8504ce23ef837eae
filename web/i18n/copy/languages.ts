import { table } from '../shape';

export const LANGUAGES_COPY = table(
  {
    searchPlaceholder: 'Search a language…',
    autoLabel: 'Automatic',
    autoWithDefaults: 'Automatic (default: {list})',
    selectedCount: '{count} languages',
    settings: {
      sectionTitle: 'Languages',
      title: 'Dictation languages',
      hint: 'Languages Sorvel listens for when a profile sets none.',
      ariaLabel: 'Dictation languages',
    },
  },
  {
    searchPlaceholder: 'Chercher une langue…',
    autoLabel: 'Automatique',
    autoWithDefaults: 'Automatique (défaut\u00a0: {list})',
    selectedCount: '{count} langues',
    settings: {
      sectionTitle: 'Langues',
      title: 'Langues de dictée',
      hint: "Les langues qu'écoute Sorvel quand un profil n'en fixe aucune.",
      ariaLabel: 'Langues de dictée',
    },
  },
);
