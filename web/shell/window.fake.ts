// The fake host's windows: visibility, focus and the interactive region per
// label (FakeShell.windowState); the island's metrics are one 640x220 window
// at the screen's origin.
import type { FakeRegion, FakeShell } from './fake';

export function installFake(shell: FakeShell): void {
  const windowArg = (args: Record<string, unknown>) => {
    const label = String(args.label ?? '');
    const state = shell.windowState.get(label);
    if (!state) throw `window not found: ${label}`;
    return state;
  };
  shell.handle('window|get_all_windows', () => [...shell.windowState.keys()]);
  shell.handle('window|show', (a) => void (windowArg(a).visible = true));
  shell.handle('window|hide', (a) => void (windowArg(a).visible = false));
  shell.handle('window|set_focus', (a) => {
    for (const s of shell.windowState.values()) s.focused = false;
    windowArg(a).focused = true;
    return null;
  });
  shell.handle('window|is_visible', (a) => windowArg(a).visible);
  shell.handle('window|is_focused', (a) => windowArg(a).focused);
  shell.handle('window|set_ignore_cursor_events', (a) => void windowArg(a));
  shell.handle('window|set_position', (a) => void windowArg(a));
  // Checked as the host checks it: a rectangle of finite numbers, no negative size, or null.
  const region = (a: Record<string, unknown>): FakeRegion | null => {
    const r = a.region as Record<string, unknown> | null | undefined;
    if (r === null) return null;
    const values = typeof r === 'object' ? [r.x, r.y, r.width, r.height] : [];
    if (values.length !== 4 || !values.every((v) => typeof v === 'number' && Number.isFinite(v)) || (r!.width as number) < 0 || (r!.height as number) < 0)
      throw 'invalid region';
    return { x: r!.x as number, y: r!.y as number, width: r!.width as number, height: r!.height as number };
  };
  shell.handle('window|set_interactive_region', (a) => {
    const state = windowArg(a);
    state.interactiveRegion = region(a);
  });
  shell.handle('window|set_visible_region', (a) => {
    const state = windowArg(a);
    state.visibleRegion = region(a);
  });
  shell.handle('window|cursor_position', () => ({ x: 0, y: 0 }));
  shell.handle('window|start_dragging', () => null);
  shell.handle('window|outer_size', (a) => (windowArg(a), { width: 640, height: 220 }));
  shell.handle('window|outer_position', (a) => (windowArg(a), { x: 0, y: 0 }));
  shell.handle('window|scale_factor', (a) => (windowArg(a), 1));
}
