export { UpdateNotifier } from '@/app/updater/update-notifier';
