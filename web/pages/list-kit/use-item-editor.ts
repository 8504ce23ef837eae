// Which item a list page edits: none, a new one, or one by id.
import { useCallback, useState } from 'react';

export const NEW_ITEM = 'new';

export function useItemEditor() {
  const [editingId, setEditingId] = useState<string | null>(null);
  return {
    editingId,
    isOpen: editingId !== null,
    openNew: useCallback(() => setEditingId(NEW_ITEM), []),
    open: useCallback((id: string) => setEditingId(id), []),
    close: useCallback(() => setEditingId(null), []),
  };
}
