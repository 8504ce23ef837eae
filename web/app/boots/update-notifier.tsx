// UpdateNotifier shows update toasts and dialogs.
// Placeholder: renders nothing until that runtime exists.
export function UpdateNotifier(): null {
  return null;
}
