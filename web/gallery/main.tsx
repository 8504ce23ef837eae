import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Tooltip } from 'radix-ui';
import { I18nProvider } from '@/i18n/i18n';
import { ThemeProvider, Toaster } from '@/ui';
import { Gallery } from './gallery';

const el = document.getElementById('root');
if (!el) throw new Error('#root not found');

createRoot(el).render(
  <>
    <I18nProvider>
      <ThemeProvider>
        <Tooltip.Provider delayDuration={150}>
          <Gallery />
          <Toaster />
        </Tooltip.Provider>
      </ThemeProvider>
    </I18nProvider>
  </>,
);
