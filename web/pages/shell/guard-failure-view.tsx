// What the window shows in place of the page when the guard could not reach
// the backend: a short notice with a retry.
import { useRouter } from '@tanstack/react-router';
import { useEffect } from 'react';
import { useI18n } from '@/i18n/i18n';
import { Button } from '@/ui';

export function GuardFailureView() {
  const router = useRouter();
  const { t } = useI18n();
  const copy = t.nav.guardFailure;
  useEffect(() => {
    // The network coming back is as good as a press on the button.
    const retry = () => void router.invalidate();
    window.addEventListener('online', retry);
    return () => window.removeEventListener('online', retry);
  }, [router]);
  return (
    <div data-slot="guard-failure" role="alert" className="flex h-full w-full flex-col items-center justify-center gap-3 p-8 text-center">
      <h1 className="m-0 text-lg font-bold">{copy.title}</h1>
      <p className="m-0 max-w-[360px] text-sm text-muted-foreground">{copy.description}</p>
      <Button variant="primary" onClick={() => void router.invalidate()}>
        {copy.retry}
      </Button>
    </div>
  );
}
