export * from './errors';
export * from './secrets-cache';
export * from './stt-keys';
export * from './soniox-client';
export * from './transcription-adapter';
