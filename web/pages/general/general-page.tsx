// placeholder until the page lands
export function GeneralPage() {
  return <section data-slot="page-placeholder" data-page="general" className="h-full overflow-y-auto p-6" />;
}
