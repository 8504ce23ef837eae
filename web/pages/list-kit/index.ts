export {
  DeleteConfirmDialog,
  ListCard,
  ListContent,
  ListEmpty,
  ListLoadError,
  ListLoading,
  RowMenu,
  type DeleteTexts,
  type ListState,
  type RowMenuItem,
} from './list-page';
export { useDeleteConfirm, type DeleteConfirm } from './use-delete-confirm';
export { NEW_ITEM, useItemEditor } from './use-item-editor';
