// placeholder until the page lands
export function ChangelogPage() {
  return <section data-slot="page-placeholder" data-page="changelog" className="h-full overflow-y-auto p-6" />;
}
