export { SessionBoot } from '@/app/auth';
