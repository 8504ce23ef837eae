export function MicrophoneStep() {
  return <section data-slot="onboarding-step" data-step="microphone" />;
}
