// Last-resort fallback for failures of the providers around the router (the
// router's own error view catches everything below it). Its texts are French
// in both languages and it reads no context: the language provider may be
// the very thing that failed.
import { Component, type ErrorInfo, type ReactNode } from 'react';

interface State {
  error: { value: unknown } | null;
}

export interface ErrorBoundaryProps {
  children?: ReactNode;
  /** Replaces `location.reload` (tests). */
  onReload?: () => void;
}

export function errorMessageOf(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === 'object' && error !== null && 'message' in error ? String((error as { message: unknown }).message) : String(error);
  return message === '' ? '(erreur sans message)' : message;
}

function errorStackOf(error: unknown): string | null {
  if (typeof error === 'object' && error !== null && 'stack' in error && typeof (error as { stack: unknown }).stack === 'string') {
    return (error as { stack: string }).stack;
  }
  return null;
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, State> {
  state: State = { error: null };

  static getDerivedStateFromError(value: unknown): State {
    return { error: { value } };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[error-boundary]', error, info.componentStack);
  }

  private reload = () => {
    if (this.props.onReload) this.props.onReload();
    else window.location.reload();
  };

  render(): ReactNode {
    if (!this.state.error) return this.props.children;
    const { value } = this.state.error;
    const stack = errorStackOf(value);
    return (
      <div role="alert" className="sorvel-fatal" style={styles.page}>
        <div style={styles.box}>
          <h1 style={styles.title}>Erreur de rendu</h1>
          <p style={styles.message}>{errorMessageOf(value)}</p>
          {stack ? <pre style={styles.stack}>{stack}</pre> : null}
          <button type="button" onClick={this.reload} style={styles.button}>
            Recharger
          </button>
        </div>
      </div>
    );
  }
}

// Inline styles: the style sheet may not have loaded when this shows.
const styles = {
  page: {
    position: 'fixed',
    inset: 0,
    display: 'grid',
    placeItems: 'center',
    padding: 24,
    background: 'var(--bg-canvas, #15151a)',
    color: 'var(--text-primary, #f1ead8)',
    fontFamily: "var(--font-sans, 'Space Grotesk', Inter, system-ui, sans-serif)",
  },
  box: {
    width: 'min(560px, 100%)',
    maxHeight: '100%',
    display: 'flex',
    flexDirection: 'column',
    gap: 12,
    padding: 24,
    borderRadius: 10,
    border: '1px solid var(--border-color, #3a3a44)',
    background: 'var(--bg-surface, #1d1d23)',
  },
  title: { margin: 0, fontSize: 16, fontWeight: 700 },
  message: { margin: 0, fontSize: 14, lineHeight: 1.5, overflowWrap: 'anywhere' },
  stack: {
    margin: 0,
    maxHeight: 240,
    overflow: 'auto',
    padding: 12,
    borderRadius: 7,
    fontSize: 11,
    fontFamily: "var(--font-mono, 'JetBrains Mono', ui-monospace, monospace)",
    background: 'var(--bg-canvas, #15151a)',
    color: 'var(--text-secondary, #b9b2a2)',
    whiteSpace: 'pre-wrap',
  },
  button: {
    alignSelf: 'flex-end',
    padding: '6px 14px',
    borderRadius: 7,
    border: 'none',
    fontWeight: 600,
    fontSize: 12,
    cursor: 'pointer',
    background: 'var(--accent-color, #c8553d)',
    color: 'var(--accent-ink, #f1ead8)',
  },
} satisfies Record<string, React.CSSProperties>;
