// The main window's long-lived services, started once the first route has
// resolved and kept across navigation. Order matters: the session first, the
// quit guard and update notifier last.
import { ApiKeysBoot } from '@/app/boots/api-keys-boot';
import { DictationBoot } from '@/app/boots/dictation-boot';
import { SessionBoot } from '@/app/boots/session-boot';
import { ShellBoot } from '@/app/boots/shell-boot';
import { UpdateNotifier } from '@/app/boots/update-notifier';
import { UpdaterBoot } from '@/app/boots/updater-boot';
import { PreferencesBoot } from '@/app/preferences';
import { QuitGuard } from '@/app/quit-guard';

export function FeatureBoots() {
  return (
    <>
      <SessionBoot />
      <ShellBoot />
      <PreferencesBoot />
      <DictationBoot />
      <ApiKeysBoot />
      <UpdaterBoot />
      <QuitGuard />
      <UpdateNotifier />
    </>
  );
}
