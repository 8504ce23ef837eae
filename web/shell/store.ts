// Key-value store facility: one JSON file per name in the app-data folder.
// The host keeps one in-memory copy per file, shared by both windows; `save`
// writes the whole file.
import { invoke } from './core';

export class Store {
  private constructor(
    readonly path: string,
    private readonly rid: number,
  ) {}

  /**
   * Opens (or joins) the store file `path`, a plain file name. Without
   * `autoSave`, nothing reaches the disk until `save`, so a caller can tell
   * whether its write landed.
   */
  static async load(path: string, options: { autoSave?: boolean } = {}): Promise<Store> {
    const rid = await invoke<number>('store|load', { path, options: { autoSave: options.autoSave ?? false } });
    return new Store(path, rid);
  }

  /** The stored value, or undefined when the key is absent. */
  async get<T = unknown>(key: string): Promise<T | undefined> {
    const answer = await invoke<{ value: T; exists: boolean }>('store|get', { rid: this.rid, key });
    return answer?.exists ? answer.value : undefined;
  }

  set(key: string, value: unknown): Promise<void> {
    return invoke('store|set', { rid: this.rid, key, value });
  }

  has(key: string): Promise<boolean> {
    return invoke<boolean>('store|has', { rid: this.rid, key });
  }

  delete(key: string): Promise<boolean> {
    return invoke<boolean>('store|delete', { rid: this.rid, key });
  }

  keys(): Promise<string[]> {
    return invoke<string[]>('store|keys', { rid: this.rid });
  }

  /** Every key with its value, in the store's order (the order keys were first set). */
  entries<T = unknown>(): Promise<[string, T][]> {
    return invoke<[string, T][]>('store|entries', { rid: this.rid });
  }

  /** Writes the file now. */
  save(): Promise<void> {
    return invoke('store|save', { rid: this.rid });
  }
}
