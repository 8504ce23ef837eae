export * from './i18n';
export { COPY, registerCopy, type Copy } from './copy-tables';
export { fill, countNoun, affix, platformText } from './compose';
export { SONIOX_LANGUAGES, speechLanguageLabel, type SpeechLanguage } from './speech-languages';
