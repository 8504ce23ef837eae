// What a user a few weeks in might have: the preview pages' data.
import type { DictionaryEntry, Profile, ShortcutBinding, Snippet } from '@/app/backend';

const DEFAULT_ID = '0c6a2f1e-6d1b-4a7e-9a51-3f1c2e7d9b01';
const MAIL_ID = '5b9e1c44-2f0a-4d6e-8c3b-7a1f9e2d4c02';
const CODE_ID = '9d3f7a10-8e2b-4c5d-a6f1-2b4e6c8d0a03';
const created = new Date('2026-11-02T09:30:00Z');

const profile = (id: string, name: string, priority: number, isDefault: boolean, appIds: string[]) => ({
  id,
  name,
  priority,
  isDefault,
  promptContent: 'Fix punctuation and obvious transcription mistakes. Keep the wording.',
  languages: ['fr', 'en'],
  cleanupEnabled: !isDefault,
  cleanupModel: null,
  matcher: { appIds, customPatterns: [] },
  createdAt: created,
});

export const PREVIEW_DATA: {
  profiles: Profile[];
  snippets: Snippet[];
  dictionary: DictionaryEntry[];
  shortcuts: ShortcutBinding[];
  lastDictation: string;
} = {
  profiles: [
    profile(DEFAULT_ID, 'Default', 0, true, []),
    profile(MAIL_ID, 'Mail', 10, false, ['thunderbird']),
    profile(CODE_ID, 'Code', 20, false, ['code', 'gnome-terminal']),
  ],
  snippets: [
    { id: 's1', triggerPhrase: 'mon calendly', expansion: 'https://calendly.com/ana-moreau/30min', caseSensitive: false, scope: { type: 'global' }, createdAt: created },
    {
      id: 's2',
      triggerPhrase: 'ma signature',
      expansion: 'Ana Moreau\nProduct lead — Sorvel\n+33 6 12 34 56 78',
      caseSensitive: false,
      scope: { type: 'profiles', profileIds: [MAIL_ID] },
      createdAt: created,
    },
    { id: 's3', triggerPhrase: 'adresse bureau', expansion: '12 rue de la Paix, 75002 Paris', caseSensitive: false, scope: { type: 'global' }, createdAt: created },
    {
      id: 's4',
      triggerPhrase: 'PR template',
      expansion: '## Summary\n\n## How to test\n\n## Screenshots',
      caseSensitive: true,
      scope: { type: 'profiles', profileIds: [CODE_ID, MAIL_ID] },
      createdAt: created,
    },
    { id: 's5', triggerPhrase: 'zoom perso', expansion: 'https://zoom.us/j/4815162342', caseSensitive: false, scope: { type: 'profiles', profileIds: ['deleted-profile'] }, createdAt: created },
  ],
  dictionary: [
    { id: 'd1', term: 'Kubernetes', variants: ['k8s', 'cube ernetes', 'cooper netties'] },
    { id: 'd2', term: 'Sorvel', variants: ['sorry vel', 'sore vel'] },
    { id: 'd3', term: 'PostgreSQL', variants: ['postgres', 'post gress'] },
    { id: 'd4', term: 'Anthropic', variants: [] },
    { id: 'd5', term: 'Moreau', variants: ['moro'] },
    { id: 'd6', term: 'Île-de-France', variants: ['il de france'] },
  ],
  shortcuts: [{ action: 'dictation', currentCombo: 'CmdOrCtrl+Shift+Space', defaultCombo: 'Alt+D', source: 'user' }],
  lastDictation: "Envoie-moi le lien de la réunion de jeudi, et dis à Léa que la démo Kubernetes est prête.",
};
