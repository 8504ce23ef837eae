export function HotkeyStep() {
  return <section data-slot="onboarding-step" data-step="hotkey" />;
}
