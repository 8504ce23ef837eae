// placeholder until the page lands
export function ShortcutsPage() {
  return <section data-slot="page-placeholder" data-page="shortcuts" className="h-full overflow-y-auto p-6" />;
}
