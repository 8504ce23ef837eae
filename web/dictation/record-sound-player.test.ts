import { describe, expect, it, vi } from 'vitest';

import { createRecordSoundPlayer, SOUND_URLS } from './dictation-indicators';

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('createRecordSoundPlayer', () => {
  it('loads each sound once, ahead when asked, and plays it every time', async () => {
    const played: string[] = [];
    const prepare = vi.fn(async (url: string) => ({ play: async () => void played.push(url) }));
    const sounds = createRecordSoundPlayer({ prepare });
    sounds.preload();
    expect(prepare.mock.calls.map(([url]) => url).sort()).toEqual(Object.values(SOUND_URLS).sort());
    sounds.play('record-start');
    sounds.play('record-start');
    sounds.play('record-stop');
    await settle();
    expect(prepare).toHaveBeenCalledTimes(2);
    expect(played).toEqual([SOUND_URLS['record-start'], SOUND_URLS['record-start'], SOUND_URLS['record-stop']]);
  });

  it('tries a failed load again next time, and a refused play is swallowed', async () => {
    const play = vi.fn().mockRejectedValueOnce(new Error('NotAllowedError')).mockResolvedValue(undefined);
    const prepare = vi.fn().mockRejectedValueOnce(new Error('offline')).mockResolvedValue({ play });
    const sounds = createRecordSoundPlayer({ prepare });
    sounds.play('record-start');
    await settle();
    expect(play).not.toHaveBeenCalled();
    sounds.play('record-start');
    await settle();
    sounds.play('record-start');
    await settle();
    expect(prepare).toHaveBeenCalledTimes(2);
    expect(play).toHaveBeenCalledTimes(2);
  });
});
