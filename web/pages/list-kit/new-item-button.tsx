import { Plus } from 'lucide-react';
import { Fragment } from 'react';

import { Button, Kbd, KbdCombo } from '@/ui';
import { getShortcutTokens } from '../keyboard/shortcut-labels';

/** The header's primary "New …" button with the caps of Ctrl+N. */
export function NewItemButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <Button variant="primary" size="md" onClick={onClick}>
      <Plus aria-hidden="true" strokeWidth={3} />
      {label}
      <KbdCombo aria-hidden="true" className="ml-1 gap-0.5">
        {getShortcutTokens('CmdOrCtrl+N').map((token, i) => (
          <Fragment key={i}>
            <Kbd size="xs" className="border-primary-foreground/40 bg-transparent text-primary-foreground shadow-none">
              {token}
            </Kbd>
          </Fragment>
        ))}
      </KbdCombo>
    </Button>
  );
}
