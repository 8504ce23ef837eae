// placeholder until the page lands
export function HistoryPage() {
  return <section data-slot="page-placeholder" data-page="history" className="h-full overflow-y-auto p-6" />;
}
