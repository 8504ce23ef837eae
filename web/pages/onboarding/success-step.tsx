export function SuccessStep() {
  return <section data-slot="onboarding-step" data-step="success" />;
}
