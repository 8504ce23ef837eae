// UpdaterBoot starts the updater runtime and its stream to the island.
// Placeholder: renders nothing until that runtime exists.
export function UpdaterBoot(): null {
  return null;
}
