import type { DictationActor, DictationSnapshot, TerminalSnapshot } from '../ports';

/** Keeps every published snapshot for assertions on order and content. */
export class SnapshotRecorder {
  readonly snapshots: DictationSnapshot[] = [];
  private readonly unsubscribe: () => void;

  constructor(actor: DictationActor) {
    this.unsubscribe = actor.subscribe((snapshot) => this.snapshots.push(snapshot));
  }

  /** Shown states in publication order, consecutive repeats collapsed. */
  states(): string[] {
    const out: string[] = [];
    for (const s of this.snapshots) if (out[out.length - 1] !== s.state) out.push(s.state);
    return out;
  }

  /**
   * The terminal record of every publication that carries one. A record is
   * cleared by the next publication, so each entry is one announcement and a
   * record listed twice was announced twice.
   */
  terminals(): TerminalSnapshot[] {
    return this.snapshots.flatMap((s) => (s.terminal ? [s.terminal] : []));
  }

  get last(): DictationSnapshot {
    const last = this.snapshots[this.snapshots.length - 1];
    if (!last) throw new Error('nothing published');
    return last;
  }

  clear(): void {
    this.snapshots.length = 0;
  }

  stop(): void {
    this.unsubscribe();
  }
}
