// placeholder until the page lands
export function AccountPage() {
  return <section data-slot="page-placeholder" data-page="account" className="h-full overflow-y-auto p-6" />;
}
