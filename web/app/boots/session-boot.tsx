// SessionBoot refreshes every server query when the signed-in user changes.
// Placeholder: renders nothing until that runtime exists.
export function SessionBoot(): null {
  return null;
}
