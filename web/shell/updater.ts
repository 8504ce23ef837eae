// Updater facility: checks the release feed, then downloads, verifies and
// installs the signed installer in one call.
import { createChannel, invoke } from './core';

export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export class Update {
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: Record<string, unknown>;
  private readonly rid: number;

  constructor(meta: UpdateMetadata) {
    this.rid = meta.rid;
    this.currentVersion = meta.currentVersion;
    this.version = meta.version;
    this.date = meta.date ?? null;
    this.body = meta.body ?? null;
    this.rawJson = meta.rawJson ?? {};
  }

  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = createChannel<DownloadEvent>(onEvent);
    try {
      await invoke('updater|download_and_install', { rid: this.rid, onEvent: channel });
    } finally {
      channel.close();
    }
  }
}

/** The newer release, or null when this version is current. */
export async function check(): Promise<Update | null> {
  const meta = await invoke<UpdateMetadata | null>('updater|check');
  return meta ? new Update(meta) : null;
}
