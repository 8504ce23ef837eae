export function NotificationsStep() {
  return <section data-slot="onboarding-step" data-step="notifications" />;
}
