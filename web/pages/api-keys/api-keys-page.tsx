// "/api-keys": the speech key (with how to get one while none is stored) and
// the optional language-model key.
import { useI18n } from '@/i18n/i18n';
import { Header, HeaderLeft, HeaderSubtitle, HeaderTitle, PageBody } from '@/ui';
import { ApiKeyCard, SpeechKeyCard } from '@/pages/keys/speech-key-card';
import { useApiKeys } from '@/pages/keys/use-api-keys';
import { API_KEYS_COPY } from '@/i18n/copy/api-keys';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ apiKeys: API_KEYS_COPY });

export function ApiKeysPage() {
  const { t } = useI18n();
  const keys = useApiKeys();
  return (
    <div data-page="api-keys" className="flex min-h-0 flex-1 flex-col">
      <Header>
        <HeaderLeft className="flex-col items-start gap-0.5">
          <HeaderTitle>{t.apiKeys.title}</HeaderTitle>
          <HeaderSubtitle>{t.apiKeys.subtitle}</HeaderSubtitle>
        </HeaderLeft>
      </Header>
      <PageBody className="max-w-[720px]">
        <SpeechKeyCard entry={keys.soniox} />
        <ApiKeyCard
          entry={keys.anthropic}
          name={t.apiKeys.anthropic.name}
          role={t.apiKeys.anthropic.role}
          hint={t.apiKeys.anthropic.optional}
        />
      </PageBody>
    </div>
  );
}

export default ApiKeysPage;
