// Languages offered as dictation hints, ordered by code.

export interface SpeechLanguage {
  readonly code: string;
  readonly labelEn: string;
  readonly labelFr: string;
}

const rows: ReadonlyArray<readonly [string, string, string]> = [
  ['af', 'Afrikaans', 'Afrikaans'],
  ['ar', 'Arabic', 'Arabe'],
  ['az', 'Azerbaijani', 'Azerbaïdjanais'],
  ['be', 'Belarusian', 'Biélorusse'],
  ['bg', 'Bulgarian', 'Bulgare'],
  ['bn', 'Bengali', 'Bengali'],
  ['bs', 'Bosnian', 'Bosnien'],
  ['ca', 'Catalan', 'Catalan'],
  ['cs', 'Czech', 'Tchèque'],
  ['cy', 'Welsh', 'Gallois'],
  ['da', 'Danish', 'Danois'],
  ['de', 'German', 'Allemand'],
  ['el', 'Greek', 'Grec'],
  ['en', 'English', 'Anglais'],
  ['es', 'Spanish', 'Espagnol'],
  ['et', 'Estonian', 'Estonien'],
  ['fa', 'Persian', 'Persan'],
  ['fi', 'Finnish', 'Finnois'],
  ['fr', 'French', 'Français'],
  ['gl', 'Galician', 'Galicien'],
  ['gu', 'Gujarati', 'Goudjarati'],
  ['he', 'Hebrew', 'Hébreu'],
  ['hi', 'Hindi', 'Hindi'],
  ['hr', 'Croatian', 'Croate'],
  ['hu', 'Hungarian', 'Hongrois'],
  ['hy', 'Armenian', 'Arménien'],
  ['id', 'Indonesian', 'Indonésien'],
  ['it', 'Italian', 'Italien'],
  ['ja', 'Japanese', 'Japonais'],
  ['kk', 'Kazakh', 'Kazakh'],
  ['kn', 'Kannada', 'Kannada'],
  ['ko', 'Korean', 'Coréen'],
  ['lt', 'Lithuanian', 'Lituanien'],
  ['lv', 'Latvian', 'Letton'],
  ['mk', 'Macedonian', 'Macédonien'],
  ['ml', 'Malayalam', 'Malayalam'],
  ['mr', 'Marathi', 'Marathi'],
  ['ms', 'Malay', 'Malais'],
  ['nl', 'Dutch', 'Néerlandais'],
  ['no', 'Norwegian', 'Norvégien'],
  ['pa', 'Punjabi', 'Pendjabi'],
  ['pl', 'Polish', 'Polonais'],
  ['pt', 'Portuguese', 'Portugais'],
  ['ro', 'Romanian', 'Roumain'],
  ['ru', 'Russian', 'Russe'],
  ['sk', 'Slovak', 'Slovaque'],
  ['sl', 'Slovenian', 'Slovène'],
  ['sq', 'Albanian', 'Albanais'],
  ['sr', 'Serbian', 'Serbe'],
  ['sv', 'Swedish', 'Suédois'],
  ['sw', 'Swahili', 'Swahili'],
  ['ta', 'Tamil', 'Tamoul'],
  ['te', 'Telugu', 'Télougou'],
  ['th', 'Thai', 'Thaï'],
  ['tl', 'Tagalog', 'Tagalog'],
  ['tr', 'Turkish', 'Turc'],
  ['uk', 'Ukrainian', 'Ukrainien'],
  ['ur', 'Urdu', 'Ourdou'],
  ['vi', 'Vietnamese', 'Vietnamien'],
  ['zh', 'Chinese', 'Chinois'],
];

export const SONIOX_LANGUAGES: readonly SpeechLanguage[] = Object.freeze(
  rows.map(([code, labelEn, labelFr]) => Object.freeze({ code, labelEn, labelFr })),
);

/** The label in the interface language: French for "fr", else English. */
export function speechLanguageLabel(code: string, lang: 'fr' | 'en'): string {
  const row = SONIOX_LANGUAGES.find((l) => l.code === code);
  if (!row) return code.toUpperCase();
  return lang === 'fr' ? row.labelFr : row.labelEn;
}
