// placeholder until the page lands
export function AboutPage() {
  return <section data-slot="page-placeholder" data-page="about" className="h-full overflow-y-auto p-6" />;
}
