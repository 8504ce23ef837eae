export { UpdaterBoot } from '@/app/updater/updater-boot';
