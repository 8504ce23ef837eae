// placeholder until the page lands
export function DictionaryPage() {
  return <section data-slot="page-placeholder" data-page="dictionary" className="h-full overflow-y-auto p-6" />;
}
