// The one query cache of this window. Everything imports it from here, so the
// backend client's defaults can take over in one place.
import { QueryClient } from '@tanstack/react-query';

export const queryClient = new QueryClient();
