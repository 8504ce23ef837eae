// Runs as a classic blocking script in <head>, before the style sheet and any
// module: puts the stored theme on <html> so the first paint already has it.
// Must agree with web/ui/theme.ts and web/i18n/i18n.tsx (a test checks).
(function () {
  var root = document.documentElement;
  function read(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }
  var modes = ['dark', 'light', 'system'];
  var accents = ['terracotta', 'aegean', 'olive', 'gold', 'crimson', 'hyacinth', 'patina'];
  var mode = read('sorvel:theme:mode');
  if (modes.indexOf(mode) < 0) mode = 'system';
  var accent = read('sorvel:theme:accent');
  if (accents.indexOf(accent) < 0) accent = 'terracotta';
  if (mode === 'system') {
    var dark = false;
    try {
      dark = window.matchMedia('(prefers-color-scheme: dark)').matches;
    } catch (e) {}
    mode = dark ? 'dark' : 'light';
  }
  root.setAttribute('data-theme', mode);
  root.setAttribute('data-accent', accent);
  if (root.getAttribute('data-surface') !== 'island') root.style.colorScheme = mode;
  var lang = read('sorvel:lang');
  if (lang !== 'fr' && lang !== 'en') {
    var tag = String((window.navigator && window.navigator.language) || '').toLowerCase();
    lang = tag.indexOf('fr') === 0 ? 'fr' : 'en';
  }
  root.setAttribute('data-lang', lang);
})();
