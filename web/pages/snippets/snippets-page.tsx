// placeholder until the page lands
export function SnippetsPage() {
  return <section data-slot="page-placeholder" data-page="snippets" className="h-full overflow-y-auto p-6" />;
}
