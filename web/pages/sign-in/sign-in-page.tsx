import { useI18n } from '@/i18n';

export function SignInPage() {
  const { t } = useI18n();
  return (
    <main data-slot="sign-in" className="flex h-full w-full items-center justify-center bg-canvas p-8">
      <h1 className="m-0 text-2xl font-extrabold tracking-tight">{t.signIn.welcome.title}</h1>
    </main>
  );
}
