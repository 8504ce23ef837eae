export {
  countSubtitle,
  DeleteConfirmDialog,
  ListCard,
  ListContent,
  ListEmpty,
  ListLoadError,
  ListLoading,
  ListPage,
  ListRefreshError,
  RowMenu,
  type DeleteTexts,
  type LoadErrorTexts,
  type ListState,
  type RowMenuItem,
} from './list-page';
export { ChangedOnServerAlert, EditorField } from './editor-parts';
export { useDeleteConfirm, type DeleteConfirm } from './use-delete-confirm';
export { NEW_ITEM, useItemEditor } from './use-item-editor';
export { useSaveFlow, type SaveFlow, type SaveSteps } from './use-save-flow';
export { useSessionReset } from './use-session-reset';
export { useSyncedForm, type SyncedFormOptions } from './use-synced-form';
