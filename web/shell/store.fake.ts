// The fake host's store: files on a "disk" of texts by path, one in-memory
// copy per path, as the host keeps them.
import type { FakeShell } from './fake';

export interface FakeStoreFile {
  rid: number;
  path: string;
  data: Map<string, unknown>;
  /** Every change is written at once (the host's default; our wrapper turns it off). */
  autoSave?: boolean;
}

export class FakeStores {
  private readonly byRid = new Map<number, FakeStoreFile>();
  private readonly byPath = new Map<string, FakeStoreFile>();
  private nextRid = 1;

  constructor(private readonly files: Map<string, string>) {}

  file(path: string): FakeStoreFile {
    let file = this.byPath.get(path);
    if (!file) {
      file = { rid: this.nextRid++, path, data: new Map() };
      const text = this.files.get(path);
      const parsed = text === undefined ? undefined : parseObject(text);
      if (parsed) {
        for (const [k, v] of Object.entries(parsed)) file.data.set(k, v);
      } else if (text !== undefined) {
        // As the host does: an unreadable file is moved aside and the store starts empty.
        this.files.set(`${path}.corrupt`, text);
        this.files.delete(path);
      }
      this.byPath.set(path, file);
      this.byRid.set(file.rid, file);
    }
    return file;
  }

  seed(path: string, contents: Record<string, unknown>): void {
    this.files.set(path, JSON.stringify(contents, null, 2));
    this.byPath.delete(path);
  }

  write(file: FakeStoreFile): void {
    this.files.set(file.path, JSON.stringify(Object.fromEntries(file.data), null, 2));
  }

  byArgs(args: Record<string, unknown>): FakeStoreFile {
    const file = this.byRid.get(Number(args.rid));
    if (!file) throw `store: unknown resource id ${String(args.rid)}`;
    return file;
  }
}

function parseObject(text: string): Record<string, unknown> | undefined {
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

/** The host's bound on one value, as JSON text. */
export const MAX_VALUE_BYTES = 2 * 1024 * 1024;

export function installFake(shell: FakeShell): void {
  const stores = shell.stores;
  shell.handle('store|load', (a) => {
    const file = stores.file(String(a.path));
    const options = (a.options ?? {}) as { autoSave?: unknown };
    file.autoSave = options.autoSave !== false;
    return file.rid;
  });
  shell.handle('store|get', (a) => {
    const file = stores.byArgs(a);
    const key = String(a.key);
    return file.data.has(key) ? { value: file.data.get(key), exists: true } : { value: null, exists: false };
  });
  shell.handle('store|set', (a) => {
    const file = stores.byArgs(a);
    const key = String(a.key);
    if (new TextEncoder().encode(JSON.stringify(a.value) ?? '').length > MAX_VALUE_BYTES)
      throw `store value "${key}" is more than ${MAX_VALUE_BYTES} bytes; at most ${MAX_VALUE_BYTES} bytes are allowed`;
    file.data.set(key, a.value);
    if (file.autoSave) stores.write(file);
    return null;
  });
  shell.handle('store|has', (a) => stores.byArgs(a).data.has(String(a.key)));
  shell.handle('store|delete', (a) => stores.byArgs(a).data.delete(String(a.key)));
  shell.handle('store|keys', (a) => [...stores.byArgs(a).data.keys()]);
  shell.handle('store|entries', (a) => [...stores.byArgs(a).data.entries()]);
  shell.handle('store|clear', (a) => void stores.byArgs(a).data.clear());
  shell.handle('store|save', (a) => {
    stores.write(stores.byArgs(a));
    return null;
  });
}
