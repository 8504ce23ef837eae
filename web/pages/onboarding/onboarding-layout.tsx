import { Outlet } from '@tanstack/react-router';

export function OnboardingLayout() {
  return (
    <div data-slot="onboarding" className="flex h-full w-full flex-col bg-canvas">
      <Outlet />
    </div>
  );
}
