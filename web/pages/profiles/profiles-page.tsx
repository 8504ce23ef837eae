// placeholder until the page lands
export function ProfilesPage() {
  return <section data-slot="page-placeholder" data-page="profiles" className="h-full overflow-y-auto p-6" />;
}
