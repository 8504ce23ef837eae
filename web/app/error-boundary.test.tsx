import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ErrorBoundary } from './error-boundary';

afterEach(() => vi.restoreAllMocks());

function Thrower({ value }: { value: unknown }): never {
  throw value;
}

describe('ErrorBoundary', () => {
  it.each([
    ['an error', new Error('x'), 'x', true],
    ['an empty message', new Error(''), '(erreur sans message)', true],
    ['a thrown number', 42, '42', false],
  ])('shows the French fallback for %s', (_name, value, message, hasStack) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const reload = vi.fn();
    render(
      <ErrorBoundary onReload={reload}>
        <Thrower value={value} />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('heading', { name: 'Erreur de rendu' })).toBeInTheDocument();
    expect(screen.getByText(message, { selector: 'p' })).toBeInTheDocument();
    expect(document.querySelector('pre') !== null).toBe(hasStack);
    fireEvent.click(screen.getByRole('button', { name: 'Recharger' }));
    expect(reload).toHaveBeenCalledOnce();
    expect(log).toHaveBeenCalledWith('[error-boundary]', value, expect.any(String));
  });

  it('renders its children when nothing fails', () => {
    render(
      <ErrorBoundary>
        <p>fine</p>
      </ErrorBoundary>,
    );
    expect(screen.getByText('fine')).toBeInTheDocument();
  });
});
