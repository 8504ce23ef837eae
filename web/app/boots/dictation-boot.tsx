// DictationBoot starts the dictation runtime for the signed-in user.
// Placeholder: renders nothing until that runtime exists.
export function DictationBoot(): null {
  return null;
}
