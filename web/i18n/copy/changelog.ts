import { table } from '../shape';

export const CHANGELOG_COPY = table(
  {
    header: { backToAbout: 'Back to About', about: 'About', current: 'Changelog', backAria: 'Back to About', breadcrumbAria: 'Breadcrumb' },
    groups: { added: 'Added', changed: 'Changed', fixed: 'Fixed', removed: 'Removed' },
    tags: { latest: 'LATEST', major: 'MAJOR', minor: 'MINOR', patch: 'PATCH' },
    media: { playPrefix: 'Play video: ' },
  },
  {
    header: { backToAbout: 'Retour à À propos', about: 'À propos', current: 'Nouveautés', backAria: 'Retour à À propos', breadcrumbAria: "Fil d'Ariane" },
    groups: { added: 'Ajouts', changed: 'Changements', fixed: 'Corrections', removed: 'Suppressions' },
    tags: { latest: 'DERNIÈRE', major: 'MAJEUR', minor: 'MINEUR', patch: 'CORRECTIF' },
    media: { playPrefix: 'Lire la vidéo\u00a0: ' },
  },
);
