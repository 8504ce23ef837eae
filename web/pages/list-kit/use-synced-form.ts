// An editor form over a record of a live list. Each opening starts from the
// record; a later change of the record on the server reloads the form only
// while nothing was typed, else it is offered, so a refetch never throws
// typing away. A refetch bringing the same values changes nothing.
import { useCallback, useEffect, useRef, useState } from 'react';

export interface SyncedFormOptions<R, F> {
  /** The editor's session: null while closed; a new key starts from the record again. */
  sessionKey: string | null;
  record: R | undefined;
  toForm: (record: R) => F;
  empty: F;
  same: (a: F, b: F) => boolean;
}

export function useSyncedForm<R, F>({ sessionKey, record, toForm, empty, same }: SyncedFormOptions<R, F>) {
  const [form, setFormState] = useState<F>(() => (record ? toForm(record) : empty));
  const [incoming, setIncoming] = useState<F | null>(null);
  const baseline = useRef<F>(form);
  const formRef = useRef<F>(form);
  const fns = useRef({ toForm, same, empty });
  fns.current = { toForm, same, empty };

  const setForm = useCallback((update: F | ((f: F) => F)) => {
    setFormState((f) => {
      const next = typeof update === 'function' ? (update as (f: F) => F)(f) : update;
      formRef.current = next;
      return next;
    });
  }, []);

  const load = useCallback(
    (next: F) => {
      baseline.current = next;
      setIncoming(null);
      setForm(next);
    },
    [setForm],
  );

  const recordRef = useRef(record);
  recordRef.current = record;
  useEffect(() => {
    if (sessionKey === null) return;
    const r = recordRef.current;
    load(r ? fns.current.toForm(r) : fns.current.empty);
  }, [sessionKey, load]);

  useEffect(() => {
    if (sessionKey === null || !record) return;
    const { toForm: to, same: eq } = fns.current;
    const next = to(record);
    if (eq(next, baseline.current)) return;
    if (eq(formRef.current, baseline.current)) load(next);
    else setIncoming(next);
  }, [record, sessionKey, load]);

  const acceptIncoming = useCallback(() => {
    if (incoming) load(incoming);
  }, [incoming, load]);

  return { form, setForm, changedOnServer: incoming !== null, acceptIncoming };
}
