// A list page: its header with the title, the count and the new-item button
// (Ctrl+N), then what the list area shows while loading, after a failed load
// and when empty, the card the rows stand in, a row's "more" menu, and the
// delete confirmation. A list that could not be loaded says so and offers a
// retry; the empty state is only for a list that loaded empty.
import { CircleAlert, MoreHorizontal } from 'lucide-react';
import type { ReactNode } from 'react';

import type { ListState } from '@/app/lists/list-state';
import { describeError } from '@/app/errors';
import {
  Alert,
  AlertDescription,
  AlertIcon,
  AlertTitle,
  Button,
  Card,
  ConfirmDialog,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
  EmptyState,
  EmptyStateActions,
  EmptyStateDescription,
  EmptyStateHint,
  EmptyStateTitle,
  Header,
  HeaderActions,
  HeaderLeft,
  HeaderSubtitle,
  HeaderTitle,
  PageBody,
  Skeleton,
} from '@/ui';
import { useCmdKey } from '../keyboard/use-cmd-key';
import { NewItemButton } from './new-item-button';
import type { DeleteConfirm } from './use-delete-confirm';

export type { ListState };

export interface ListPageProps<T> extends ListContentProps<T> {
  title: string;
  subtitle: ReactNode;
  /** The header's button and Ctrl+N, which is off while `newEnabled` is false (an editor or a question is open). */
  newItem: { label: string; onNew: () => void; enabled: boolean };
  /** Beside the page: its editor and its dialogs. */
  aside?: ReactNode;
}

export function ListPage<T>({ title, subtitle, newItem, aside, ...content }: ListPageProps<T>) {
  useCmdKey('n', newItem.onNew, newItem.enabled);
  return (
    <section data-page={content.name} data-view="list" className="flex h-full min-h-0 flex-col">
      <Header>
        <HeaderLeft className="flex-col items-start gap-0.5">
          <HeaderTitle>{title}</HeaderTitle>
          <HeaderSubtitle>{subtitle}</HeaderSubtitle>
        </HeaderLeft>
        <HeaderActions>
          <NewItemButton label={newItem.label} onClick={newItem.onNew} />
        </HeaderActions>
      </Header>
      <PageBody>
        <ListContent {...content} />
      </PageBody>
      {aside}
    </section>
  );
}

/** The header's count: the empty wording, or the number with its noun. */
export function countSubtitle(count: number, texts: { subtitleEmpty: string; subtitleSingular: string; subtitlePlural: string }): string {
  return count === 0 ? texts.subtitleEmpty : `${count} ${count === 1 ? texts.subtitleSingular : texts.subtitlePlural}`;
}

export interface ListContentProps<T> {
  list: ListState<T>;
  /** Names the page's list in the data-slot of its loading and error views. */
  name: string;
  loadError: LoadErrorTexts;
  empty: ReactNode;
  children: (items: readonly T[]) => ReactNode;
}

export interface LoadErrorTexts {
  title: string;
  /** Over a list that is kept after a refresh failed. */
  refreshTitle: string;
  retry: string;
}

export function ListContent<T>({ list, name, loadError, empty, children }: ListContentProps<T>) {
  if (!list.isLoaded && list.error) return <ListLoadError name={name} error={list.error} texts={loadError} onRetry={list.retry} />;
  if (!list.isLoaded) return <ListLoading name={name} />;
  return (
    <>
      <ListRefreshError name={name} list={list} texts={loadError} />
      {list.items.length === 0 ? empty : children(list.items)}
    </>
  );
}

/** A refetch that failed keeps what was loaded on screen, and says so above it, with a retry. */
export function ListRefreshError({ name, list, texts }: { name: string; list: Pick<ListState<unknown>, 'isLoaded' | 'error' | 'retry'>; texts: LoadErrorTexts }) {
  if (!list.isLoaded || !list.error) return null;
  return (
    <ListLoadError name={name} slot={`${name}-refresh-error`} error={list.error} texts={{ title: texts.refreshTitle, retry: texts.retry }} onRetry={list.retry} />
  );
}

export function ListLoading({ name }: { name: string }) {
  return (
    <div className="flex flex-col gap-2" data-slot={`${name}-loading`}>
      {[0, 1, 2].map((i) => (
        <Skeleton key={i} className="h-10" />
      ))}
    </div>
  );
}

export function ListLoadError({
  name,
  slot,
  error,
  texts,
  onRetry,
}: {
  name: string;
  slot?: string;
  error: unknown;
  texts: { title: string; retry: string };
  onRetry: () => unknown;
}) {
  return (
    <Alert variant="err" data-slot={slot ?? `${name}-error`}>
      <AlertIcon>
        <CircleAlert aria-hidden="true" />
      </AlertIcon>
      <AlertTitle>{texts.title}</AlertTitle>
      <AlertDescription className="flex flex-col items-start gap-2">
        <span>{describeError(error)}</span>
        <Button size="sm" onClick={() => void onRetry()}>
          {texts.retry}
        </Button>
      </AlertDescription>
    </Alert>
  );
}

/** A list that loaded empty: what it is for, an example when it has one, and the button that adds the first item. */
export function ListEmpty({
  name,
  title,
  description,
  hint,
  action,
  onAction,
}: {
  name: string;
  title: string;
  description: ReactNode;
  hint?: ReactNode;
  action: string;
  onAction: () => void;
}) {
  return (
    <EmptyState data-slot={`${name}-empty`}>
      <EmptyStateTitle>{title}</EmptyStateTitle>
      <EmptyStateDescription>{description}</EmptyStateDescription>
      {hint && <EmptyStateHint>{hint}</EmptyStateHint>}
      <EmptyStateActions>
        <Button variant="primary" onClick={onAction}>
          {action}
        </Button>
      </EmptyStateActions>
    </EmptyState>
  );
}

/** The rows of a loaded list, in one card. */
export function ListCard({ children }: { children: ReactNode }) {
  return (
    <Card className="p-0">
      <ul>{children}</ul>
    </Card>
  );
}

export interface RowMenuItem {
  label: string;
  icon?: ReactNode;
  onSelect?: () => void;
  destructive?: boolean;
  disabled?: boolean;
}

/** A row's "more" button and its menu. */
export function RowMenu({ label, items }: { label: string; items: RowMenuItem[] }) {
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="ghost" size="icon-sm" aria-label={label}>
          <MoreHorizontal aria-hidden="true" />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent>
        {items.map((item) => (
          <DropdownMenuItem
            key={item.label}
            variant={item.destructive ? 'destructive' : 'default'}
            disabled={item.disabled}
            onSelect={item.onSelect}
          >
            {item.icon}
            {item.label}
          </DropdownMenuItem>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

export interface DeleteTexts {
  title: string;
  confirm: string;
  cancel: string;
  /** Put before the backend's reason when the delete fails. */
  failed: string;
}

/** The confirmation of a delete, with the reason of a refusal under its question. */
export function DeleteConfirmDialog<T>({
  deletion,
  texts,
  body,
  errorSlot,
}: {
  deletion: DeleteConfirm<T>;
  texts: DeleteTexts;
  body: (item: T) => ReactNode;
  errorSlot?: string;
}) {
  return (
    <ConfirmDialog
      open={deletion.target !== null}
      title={texts.title}
      body={
        <>
          {deletion.target !== null && body(deletion.target)}
          {deletion.error && (
            <span role="alert" data-slot={errorSlot ?? 'delete-error'} className="mt-2 block font-bold text-danger">
              {texts.failed + deletion.error}
            </span>
          )}
        </>
      }
      confirmLabel={texts.confirm}
      cancelLabel={texts.cancel}
      destructive
      pending={deletion.pending}
      onConfirm={() => void deletion.confirm()}
      onCancel={deletion.cancel}
    />
  );
}
