import '@/styles/globals.css';
import { startMainWindow } from '@/app/bootstrap';

startMainWindow();
