// Notification facility: desktop notifications.
import { invoke } from './core';

export interface NotificationOptions {
  title: string;
  body?: string;
}

export function isPermissionGranted(): Promise<boolean> {
  return invoke<boolean>('notification|is_permission_granted');
}

export function requestPermission(): Promise<'granted' | 'denied' | 'default'> {
  return invoke('notification|request_permission');
}

export function sendNotification(options: NotificationOptions): Promise<void> {
  return invoke('notification|notify', { options });
}
