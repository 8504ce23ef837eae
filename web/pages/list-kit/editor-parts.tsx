// The parts every list editor is made of: a labelled field with its hint,
// its description and its error, and the word that the record changed on
// the server while it was open, with the button that loads that version.
import { CircleAlert, RefreshCw } from 'lucide-react';
import type { ReactNode } from 'react';

import { Alert, AlertDescription, AlertIcon, Button, Label, MetaLabel } from '@/ui';

export function EditorField({
  htmlFor,
  label,
  hint,
  description,
  error,
  errorId,
  children,
}: {
  htmlFor?: string;
  label: ReactNode;
  hint?: ReactNode;
  description?: ReactNode;
  error?: string | null;
  errorId?: string;
  children: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1.5">
      <Label htmlFor={htmlFor}>
        {label} {hint !== undefined && <MetaLabel className="ml-1 normal-case">{hint}</MetaLabel>}
      </Label>
      {children}
      {description !== undefined && <p className="text-sm text-muted-foreground">{description}</p>}
      {error && (
        <Alert variant="err" id={errorId} className="py-1.5">
          <AlertIcon>
            <CircleAlert aria-hidden="true" />
          </AlertIcon>
          <AlertDescription className="font-bold">{error}</AlertDescription>
        </Alert>
      )}
    </div>
  );
}

export function ChangedOnServerAlert({ text, reload, onReload }: { text: string; reload: string; onReload: () => void }) {
  return (
    <Alert variant="info">
      <AlertIcon>
        <RefreshCw aria-hidden="true" />
      </AlertIcon>
      <AlertDescription className="flex items-center justify-between gap-2">
        <span>{text}</span>
        <Button size="sm" onClick={onReload}>
          {reload}
        </Button>
      </AlertDescription>
    </Alert>
  );
}
