// The first screen of the main window until the sign-in pages and the
// window shell take over.
import { useI18n } from '@/i18n';

export function HomeScreen() {
  const { t } = useI18n();
  return (
    <main data-slot="home-screen" className="flex h-full w-full items-center justify-center bg-[var(--bg-canvas)] p-8 text-[var(--text-primary)]">
      <section className="flex max-w-[440px] flex-col items-center gap-3 text-center">
        <div
          aria-hidden="true"
          className="mb-2 grid size-14 place-items-center rounded-[10px] border-[3px] border-[var(--border-color)] bg-[var(--accent-color)] text-[var(--accent-ink)] shadow-[5px_5px_0_0_var(--border-color)]"
        >
          <svg viewBox="0 0 24 24" width="26" height="26" fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round">
            <rect x="9" y="3" width="6" height="11" rx="3" />
            <path d="M5 11a7 7 0 0 0 14 0" />
            <path d="M12 18v3" />
          </svg>
        </div>
        <h1 className="m-0 text-[24px] font-extrabold tracking-tight">{t.signIn.welcome.title}</h1>
        <p className="m-0 text-[14px] text-[var(--text-secondary)]">{t.signIn.welcome.subtitle}</p>
        <p className="m-0 mt-4 text-[12px] text-[var(--text-muted)]">{t.signIn.footer.trial}</p>
        <p className="m-0 text-[12px] text-[var(--text-muted)]">{t.signIn.footer.reassurance}</p>
      </section>
    </main>
  );
}
