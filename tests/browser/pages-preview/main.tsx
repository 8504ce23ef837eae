// One content page of the main window outside the desktop shell, for the
// browser checks: the fake shell answers the page's facilities, and its HTTP
// facility goes through the check runner (window.__hostFetch), which holds the
// sign-in cookie and talks to the backend stand-in as the host would.
import './preview.css';

import { QueryClientProvider } from '@tanstack/react-query';
import { createMemoryHistory, createRootRoute, createRoute, createRouter, RouterProvider } from '@tanstack/react-router';
import { createRoot } from 'react-dom/client';

import { queryClient, RpcProvider } from '@/app/backend';
import { I18nProvider } from '@/i18n/i18n';
import { installFakeShell } from '@/shell/fake';
import { base64ToBytes } from '@/shell/http';
import { ThemeProvider, Toaster } from '@/ui';
import { HistoryPage } from '@/pages/history/history-page';
import { ProfilesPage } from '@/pages/profiles/profiles-page';

interface HostAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  body: string;
}

declare global {
  interface Window {
    __hostFetch(request: { url: string; method: string; headers: [string, string][]; body?: string }): Promise<HostAnswer>;
    __preview: { apiBase: string; userId: string };
  }
}

const { apiBase, userId } = window.__preview;
const shell = installFakeShell();
const meta = shell.window('main').meta;
Object.assign(meta, { settings: { ...meta.settings, apiBase } });

// Three finished dictations of this user still waiting to be reported.
const now = Date.now();
shell.seedFile('dictation-outbox.json', {
  entries: [1, 2, 3].map((n) => ({
    id: `pending-${n}`,
    attempts: 1,
    createdAt: new Date(now - n * 60_000).toISOString(),
    snapshot: {
      id: `pending-${n}`,
      userId,
      profileId: null,
      status: 'done',
      startedAt: new Date(now - n * 60_000).toISOString(),
      endedAt: new Date(now - n * 60_000 + 3000).toISOString(),
      sttDurationSeconds: 3,
      llmTokens: 0,
      targetApp: { bundleId: '/usr/bin/gedit', exeName: 'gedit', windowTitle: 'notes' },
    },
  })),
});
shell.handle('secrets_get', () => null);

const answers = new Map<number, { answer: Promise<HostAnswer>; read: boolean }>();
let nextRid = 1;
shell.handle('http|fetch', (args) => {
  const rid = nextRid++;
  const answer = window.__hostFetch({
    url: String(args.url),
    method: String(args.method ?? 'GET'),
    headers: (args.headers as [string, string][]) ?? [],
    body: typeof args.body === 'string' ? args.body : undefined,
  });
  answer.catch(() => {});
  answers.set(rid, { answer, read: false });
  return rid;
});
shell.handle('http|fetch_send', async (args) => {
  const entry = answers.get(Number(args.rid));
  if (!entry) throw 'request not found';
  const { status, statusText, url, headers } = await entry.answer;
  return { rid: Number(args.rid), status, statusText, url, headers };
});
shell.handle('http|fetch_read_body', async (args) => {
  const entry = answers.get(Number(args.rid));
  if (!entry || entry.read) {
    answers.delete(Number(args.rid));
    return { data: '', done: true };
  }
  entry.read = true;
  const { body } = await entry.answer;
  return { data: body, done: base64ToBytes(body).length === 0 };
});
shell.handle('http|fetch_cancel', () => null);
shell.handle('http|fetch_cancel_body', () => null);

// The outbox is the window's own; the runtime would start it after sign-in.
const { dictationOutbox } = await import('@/dictation/dictation-outbox');
dictationOutbox.setUserScope(userId);
await dictationOutbox.initialize();

const page = new URLSearchParams(location.search).get('page') === 'profiles' ? ProfilesPage : HistoryPage;
const root = createRootRoute();
const router = createRouter({
  routeTree: root.addChildren([
    createRoute({ getParentRoute: () => root, path: '/', component: page }),
    createRoute({ getParentRoute: () => root, path: '$', component: () => null }),
  ]),
  history: createMemoryHistory({ initialEntries: ['/'] }),
});

createRoot(document.getElementById('root')!).render(
  <QueryClientProvider client={queryClient}>
    <RpcProvider>
      <I18nProvider>
        <ThemeProvider>
          <div className="flex h-full w-full bg-background text-foreground">
            <div className="mx-auto flex h-full w-full max-w-[960px] flex-col border-x-2 border-border bg-canvas" data-testid="page-frame">
              <RouterProvider router={router} />
            </div>
          </div>
          <Toaster />
        </ThemeProvider>
      </I18nProvider>
    </RpcProvider>
  </QueryClientProvider>,
);
