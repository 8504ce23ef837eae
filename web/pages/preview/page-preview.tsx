// Development builds only: one content page over a filled cache and a bridge
// that answers without a host, so browser checks can look at it.
//   /page-preview.html?page=snippets|dictionary|shortcuts&mode=light|dark&lang=en|fr
//   with &empty=1 the lists are empty, with &failed=1 they could not be loaded
import { QueryClientProvider } from '@tanstack/react-query';
import { StrictMode, Suspense, lazy, useEffect } from 'react';
import { createRoot } from 'react-dom/client';

import { queryClient } from '@/app/backend/query-cache';
import { rpc, RpcProvider } from '@/app/backend/rpc-client';
import { provideDictationSource } from '@/dictation/use-dictation';
import { INITIAL_DICTATION_SNAPSHOT, type DictationSnapshot } from '@/dictation/ports';
import { I18nProvider, isLang, useI18n } from '@/i18n';
import { isThemeMode, ThemeProvider, Toaster, useTheme } from '@/ui';
import { PREVIEW_DATA } from './preview-data';

declare global {
  interface Window {
    __previewCalls: { cmd: string; args: unknown }[];
  }
}

function installBridge(): void {
  const calls: Window['__previewCalls'] = [];
  window.__previewCalls = calls;
  class Channel {
    static next = 1;
    id = Channel.next++;
    constructor(public onmessage: (m: unknown) => void = () => {}) {}
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }
  window.__SORVEL_IPC__ = {
    invoke: async (cmd: string, args: unknown) => {
      calls.push({ cmd, args });
      if (cmd === 'global-shortcut|is_registered') return false;
      return null;
    },
    listen: async () => async () => {},
    emit: async () => {},
    emitTo: async () => {},
    Channel,
    meta: {
      platform: 'linux', arch: 'x86_64', family: 'unix', osType: 'linux', version: '6.1.0', locale: 'en-US',
      exeExtension: '', windowLabel: 'main', devBuild: true, settings: undefined,
    },
  } as unknown as Window['__SORVEL_IPC__'];
}

function fillCache(): void {
  queryClient.setDefaultOptions({ queries: { staleTime: Infinity, retry: false } });
  queryClient.setQueryData(rpc.snippets.list.queryKey(), PREVIEW_DATA.snippets);
  queryClient.setQueryData(rpc.dictionary.list.queryKey(), PREVIEW_DATA.dictionary);
  queryClient.setQueryData(rpc.profiles.list.queryKey(), PREVIEW_DATA.profiles);
  queryClient.setQueryData(rpc.shortcuts.list.queryKey(), PREVIEW_DATA.shortcuts);
}

function provideDictation(): void {
  const snapshot: DictationSnapshot = {
    ...INITIAL_DICTATION_SNAPSHOT,
    history: [{ finalText: PREVIEW_DATA.lastDictation } as DictationSnapshot['history'][number]],
  };
  provideDictationSource({ subscribe: () => () => {}, getSnapshot: () => snapshot });
}

const PAGES = {
  snippets: lazy(() => import('../snippets/snippets-page').then((m) => ({ default: m.SnippetsPage }))),
  dictionary: lazy(() => import('../dictionary/dictionary-page').then((m) => ({ default: m.DictionaryPage }))),
  shortcuts: lazy(() => import('../shortcuts/shortcuts-page').then((m) => ({ default: m.ShortcutsPage }))),
};

function Preview() {
  const q = new URLSearchParams(window.location.search);
  const { setMode } = useTheme();
  const { setLang } = useI18n();
  useEffect(() => {
    const mode = q.get('mode');
    const lang = q.get('lang');
    if (isThemeMode(mode)) setMode(mode);
    if (isLang(lang)) setLang(lang);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const name = (q.get('page') ?? 'snippets') as keyof typeof PAGES;
  const Page = PAGES[name] ?? PAGES.snippets;
  return (
    <div data-testid="page-frame" className="flex h-full w-full flex-col bg-canvas">
      <Suspense fallback={null}>
        <Page />
      </Suspense>
    </div>
  );
}

/** The lists as after a load the backend refused: an error and no data. */
function failLists(): void {
  queryClient.setDefaultOptions({ queries: { staleTime: Infinity, retry: false, retryOnMount: false } });
  for (const queryKey of [rpc.snippets.list.queryKey(), rpc.dictionary.list.queryKey(), rpc.profiles.list.queryKey()]) {
    const error = new Error('Failed to fetch');
    const query = queryClient.getQueryCache().build(queryClient, { queryKey: queryKey as readonly unknown[], queryFn: () => Promise.reject(error) });
    query.setState({ status: 'error', error, errorUpdatedAt: Date.now(), fetchFailureCount: 1, fetchFailureReason: error, fetchStatus: 'idle' });
  }
  queryClient.setQueryData(rpc.shortcuts.list.queryKey(), PREVIEW_DATA.shortcuts);
}

installBridge();
const failed = new URLSearchParams(window.location.search).get('failed') === '1';
if (failed) failLists();
else if (new URLSearchParams(window.location.search).get('empty') !== '1') fillCache();
else queryClient.setDefaultOptions({ queries: { staleTime: Infinity, retry: false } });
if (new URLSearchParams(window.location.search).get('empty') === '1') {
  for (const key of [rpc.snippets.list.queryKey(), rpc.dictionary.list.queryKey(), rpc.profiles.list.queryKey()]) queryClient.setQueryData(key, []);
  queryClient.setQueryData(rpc.shortcuts.list.queryKey(), []);
}
provideDictation();

const el = document.getElementById('root');
if (!el) throw new Error('#root not found');
createRoot(el).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <RpcProvider>
        <I18nProvider>
          <ThemeProvider>
            <Preview />
            <Toaster />
          </ThemeProvider>
        </I18nProvider>
      </RpcProvider>
    </QueryClientProvider>
  </StrictMode>,
);
