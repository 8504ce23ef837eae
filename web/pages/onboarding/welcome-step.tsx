export function WelcomeStep() {
  return <section data-slot="onboarding-step" data-step="welcome" />;
}
