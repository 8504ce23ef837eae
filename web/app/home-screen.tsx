// The first screen of the main window until the sign-in pages and the
// window shell take over.
import { useI18n } from '@/i18n';
import { Badge, Card, CardContent, Kbd, KbdCombo, KbdComboPlus, MetaLabel } from '@/ui';

// The default dictation shortcut; the shortcuts page will own it.
const DEFAULT_COMBO = ['Alt', 'D'];

export function HomeScreen() {
  const { t } = useI18n();
  return (
    <main data-slot="home-screen" className="flex h-full w-full items-center justify-center overflow-hidden bg-canvas p-8 text-foreground">
      <section className="flex w-full max-w-[460px] flex-col items-center gap-5 text-center">
        <div className="flex items-center gap-2">
          <div
            aria-hidden="true"
            className="grid size-12 place-items-center rounded-lg border-3 border-border bg-accent text-accent-ink shadow-[4px_4px_0_0_var(--border-color)]"
          >
            <svg viewBox="0 0 24 24" width="22" height="22" fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round">
              <rect x="9" y="3" width="6" height="11" rx="3" />
              <path d="M5 11a7 7 0 0 0 14 0" />
              <path d="M12 18v3" />
            </svg>
          </div>
        </div>
        <div className="flex flex-col items-center gap-2">
          <Badge variant="serif">{t.onboarding.topbar.brand}</Badge>
          <h1 className="m-0 text-2xl font-extrabold tracking-tight">{t.signIn.welcome.title}</h1>
          <p className="m-0 text-md text-muted-foreground">{t.signIn.welcome.subtitle}</p>
        </div>
        <Card className="w-full">
          <CardContent className="items-center gap-3 py-1">
            <KbdCombo aria-label={DEFAULT_COMBO.join('+')}>
              {DEFAULT_COMBO.map((key, i) => [i > 0 ? <KbdComboPlus key={`plus-${key}`} /> : null, <Kbd key={key} size="lg">{key}</Kbd>])}
            </KbdCombo>
            <p className="m-0 max-w-[360px] text-sm text-muted-foreground">{t.onboarding.hotkey.description}</p>
          </CardContent>
        </Card>
        <div className="flex flex-col items-center gap-1">
          <MetaLabel>{t.signIn.footer.trial}</MetaLabel>
          <p className="m-0 text-xs text-muted-foreground">{t.signIn.footer.reassurance}</p>
        </div>
      </section>
    </main>
  );
}
