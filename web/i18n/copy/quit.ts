import { table } from '../shape';

export const QUIT_COPY = table(
  {
    title: 'Quit Sorvel?',
    bodyPrefix: '',
    bodySuffix: ' in progress. Quitting now will end the current session.',
    confirm: 'Quit',
    cancel: 'Stay',
  },
  {
    title: 'Quitter Sorvel\u00a0?',
    bodyPrefix: '',
    bodySuffix: ' en cours. Quitter maintenant terminera la session.',
    confirm: 'Quitter',
    cancel: 'Rester',
  },
);
