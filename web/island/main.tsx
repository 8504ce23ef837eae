import '@/styles/globals.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nProvider } from '@/i18n';
import { ThemeProvider } from '@/ui/theme-provider';
import { IslandApp } from './island-app';

const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('#root not found');
createRoot(rootElement).render(
  <StrictMode>
    <I18nProvider>
      <ThemeProvider>
        <IslandApp />
      </ThemeProvider>
    </I18nProvider>
  </StrictMode>,
);
