export function SonioxKeyStep() {
  return <section data-slot="onboarding-step" data-step="soniox-key" />;
}
