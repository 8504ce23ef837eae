import '@/styles/globals.css';
import { startMainWindow } from '@/app/bootstrap';

// `make bench` times start-up by this line, which release builds give too
// (with console output on); it carries nothing but the event.
document.addEventListener('DOMContentLoaded', () => console.debug('[app] main page: DOMContentLoaded'), { once: true });

startMainWindow();
