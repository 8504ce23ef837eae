import '@/styles/globals.css';
import { createRoot } from 'react-dom/client';
import { useFollowedPreferences } from '@/app/island-preferences';
import { I18nProvider } from '@/i18n';
import { ThemeProvider } from '@/ui/theme-provider';

// The island's own app mounts here; until then the page only keeps its theme,
// language and preferences current.
function IslandRoot() {
  const preferences = useFollowedPreferences();
  return <div data-slot="island-root" data-always-visible={preferences.island.alwaysVisible ? 'true' : 'false'} />;
}

const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('#root not found');
createRoot(rootElement).render(
  <I18nProvider>
    <ThemeProvider>
      <IslandRoot />
    </ThemeProvider>
  </I18nProvider>,
);
