// The one query cache of this window (the backend client sets its defaults).
// From the cache module itself: the backend barrel would bring the RPC client
// into the first screen's script.
export { queryClient } from '@/app/backend/query-cache';
