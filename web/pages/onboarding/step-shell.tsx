// One onboarding step's column: eyebrow, visual, title, description, the
// step's content, its actions and a hint. Only the title is required.
import type { ReactNode } from 'react';

export interface OnboardingStepShellProps {
  eyebrow?: ReactNode;
  visual?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  hint?: ReactNode;
}

export function OnboardingStepShell({ eyebrow, visual, title, description, children, actions, hint }: OnboardingStepShellProps) {
  return (
    <section data-slot="onboarding-step" className="mx-auto flex w-full max-w-[640px] flex-col items-center gap-4 text-center">
      {eyebrow ? (
        <span data-slot="step-eyebrow" className="rounded-full border-2 border-border bg-accent px-2.5 py-0.5 font-mono text-xs font-bold tracking-[0.08em] text-accent-ink uppercase">
          {eyebrow}
        </span>
      ) : null}
      {visual ? <div className="flex items-center justify-center py-2">{visual}</div> : null}
      <h1 className="m-0 text-2xl font-extrabold tracking-tight text-balance">{title}</h1>
      {description ? <p className="m-0 max-w-[520px] text-md text-muted-foreground text-balance">{description}</p> : null}
      {children ? <div className="flex w-full flex-col items-center gap-3">{children}</div> : null}
      {actions ? <div className="flex flex-wrap items-center justify-center gap-3 pt-1">{actions}</div> : null}
      {hint ? <p className="m-0 font-mono text-xs text-muted-foreground">{hint}</p> : null}
    </section>
  );
}
