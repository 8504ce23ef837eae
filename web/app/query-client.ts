// The one query cache of this window (the backend client sets its defaults).
export { queryClient } from '@/app/backend';
