// Known applications, by which a profile names its targets and the history
// groups sessions. Desktop applications are known by their macOS bundle
// identifiers and, where they exist on Linux, by their window classes and
// executable names; web applications by bare host names.

export type AppCategory =
  | 'mail'
  | 'chat'
  | 'notes'
  | 'code'
  | 'ai'
  | 'tasks'
  | 'browser'
  | 'design'
  | 'productivity'
  | 'meeting'
  | 'social';

export type AppPlatform = 'mac' | 'win' | 'linux' | 'web';

export interface AppCatalogEntry {
  id: string;
  name: string;
  aliases?: readonly string[];
  category: AppCategory;
  bundleIds: readonly string[];
  /** Linux: the window classes (WM_CLASS, desktop-file names) and executable names, lower-case. */
  linuxIds: readonly string[];
  urlPatterns: readonly string[];
  iconSlug: string | null;
  brandColor: string;
  platforms: readonly AppPlatform[];
  featured?: boolean;
}

export const CATEGORIES: readonly AppCategory[] = [
  'mail',
  'chat',
  'notes',
  'code',
  'ai',
  'tasks',
  'browser',
  'design',
  'meeting',
  'productivity',
  'social',
];

export type HistorySource = 'mail' | 'chat' | 'code' | 'notes' | 'ai' | 'other';

export const SOURCES: readonly HistorySource[] = ['mail', 'chat', 'code', 'notes', 'ai', 'other'];

const SOURCE_OF_CATEGORY: Record<AppCategory, HistorySource> = {
  mail: 'mail',
  chat: 'chat',
  code: 'code',
  notes: 'notes',
  ai: 'ai',
  tasks: 'other',
  meeting: 'other',
  browser: 'other',
  social: 'other',
  design: 'other',
  productivity: 'other',
};

const MAC_ONLY = new Set([
  'apple-mail',
  'imessage',
  'apple-notes',
  'bear',
  'xcode',
  'things',
  'safari',
  'sketch',
  'raycast',
  'alfred',
  'fantastical',
  'apple-calendar',
  'facetime',
  'iterm2',
  'spark',
]);

interface Row {
  aliases?: string[];
  featured?: boolean;
}

// What the Linux builds of these applications call their windows and
// executables (their desktop files' StartupWMClass and Exec), lower-case.
const LINUX_IDS: Readonly<Record<string, readonly string[]>> = {
  slack: ['slack'],
  discord: ['discord'],
  'microsoft-teams': ['teams-for-linux', 'microsoft teams - preview', 'teams'],
  telegram: ['telegramdesktop', 'telegram-desktop', 'org.telegram.desktop'],
  signal: ['signal', 'signal-desktop'],
  beeper: ['beeper'],
  'proton-mail': ['proton mail', 'proton-mail'],
  notion: ['notion-app', 'notion'],
  obsidian: ['obsidian'],
  logseq: ['logseq'],
  vscode: ['code', 'code-oss', 'vscodium'],
  cursor: ['cursor'],
  'intellij-idea': ['jetbrains-idea', 'jetbrains-idea-ce', 'idea'],
  pycharm: ['jetbrains-pycharm', 'jetbrains-pycharm-ce', 'pycharm'],
  webstorm: ['jetbrains-webstorm', 'webstorm'],
  goland: ['jetbrains-goland', 'goland'],
  'sublime-text': ['sublime_text', 'sublime-text'],
  zed: ['dev.zed.zed', 'zed', 'zed-editor'],
  warp: ['dev.warp.warp', 'warp-terminal'],
  ghostty: ['com.mitchellh.ghostty', 'ghostty'],
  'github-desktop': ['github desktop', 'github-desktop'],
  'android-studio': ['jetbrains-studio', 'android-studio', 'studio'],
  'lm-studio': ['lm studio', 'lm-studio'],
  todoist: ['todoist'],
  chrome: ['google-chrome', 'google-chrome-stable', 'chrome'],
  brave: ['brave-browser', 'brave'],
  firefox: ['firefox', 'firefox-esr'],
  vivaldi: ['vivaldi-stable', 'vivaldi'],
  '1password': ['1password'],
  zoom: ['zoom', 'zoom.real'],
};

function app(
  id: string,
  name: string,
  category: AppCategory,
  bundleIds: string[],
  urlPatterns: string[],
  iconSlug: string | null,
  brandColor: string,
  extra: Row = {},
): AppCatalogEntry {
  const platforms: AppPlatform[] = [];
  const linuxIds = LINUX_IDS[id] ?? [];
  if (bundleIds.length > 0) platforms.push(...(MAC_ONLY.has(id) ? (['mac'] as const) : (['mac', 'win'] as const)));
  if (linuxIds.length > 0) platforms.push('linux');
  if (urlPatterns.length > 0) platforms.push('web');
  const entry: AppCatalogEntry = { id, name, category, bundleIds, linuxIds: Object.freeze([...linuxIds]), urlPatterns, iconSlug, brandColor, platforms };
  if (extra.aliases) entry.aliases = Object.freeze([...extra.aliases]);
  if (extra.featured) entry.featured = true;
  return Object.freeze(entry);
}

const F = { featured: true };

export const APP_CATALOG: readonly AppCatalogEntry[] = Object.freeze([
  // mail
  app('gmail', 'Gmail', 'mail', [], ['mail.google.com'], 'gmail', '#ea4335', F),
  app('outlook', 'Outlook', 'mail', ['com.microsoft.Outlook'], ['outlook.live.com', 'outlook.office.com', 'outlook.office365.com'], 'microsoftoutlook', '#0078d4', { ...F, aliases: ['Microsoft Outlook'] }),
  app('apple-mail', 'Apple Mail', 'mail', ['com.apple.mail'], [], 'maildotru', '#1e88e5', { aliases: ['Mail'] }),
  app('spark', 'Spark', 'mail', ['com.readdle.smartemail-Mac', 'com.readdle.SparkDesktop'], [], null, '#1f6bff'),
  app('superhuman', 'Superhuman', 'mail', ['com.superhuman.electron'], ['mail.superhuman.com'], null, '#6e4aff'),
  app('proton-mail', 'Proton Mail', 'mail', ['ch.protonmail.desktop'], ['mail.proton.me'], 'protonmail', '#6d4aff', { aliases: ['ProtonMail'] }),
  app('hey', 'HEY', 'mail', [], ['app.hey.com'], null, '#5522fa'),
  app('fastmail', 'Fastmail', 'mail', [], ['app.fastmail.com'], 'fastmail', '#0067b9'),
  // chat
  app('slack', 'Slack', 'chat', ['com.tinyspeck.slackmacgap'], ['app.slack.com'], 'slack', '#4a154b', F),
  app('discord', 'Discord', 'chat', ['com.hnc.Discord'], ['discord.com'], 'discord', '#5865f2'),
  app('microsoft-teams', 'Microsoft Teams', 'chat', ['com.microsoft.teams2', 'com.microsoft.teams'], ['teams.microsoft.com'], 'microsoftteams', '#6264a7', { aliases: ['Teams'] }),
  app('whatsapp', 'WhatsApp', 'chat', ['net.whatsapp.WhatsApp', 'desktop.WhatsApp'], ['web.whatsapp.com'], 'whatsapp', '#25d366'),
  app('telegram', 'Telegram', 'chat', ['ru.keepcoder.Telegram', 'org.telegram.desktop'], ['web.telegram.org'], 'telegram', '#26a5e4'),
  app('signal', 'Signal', 'chat', ['org.whispersystems.signal-desktop'], [], 'signal', '#3a76f0'),
  app('imessage', 'Messages', 'chat', ['com.apple.MobileSMS'], [], null, '#34c759', { aliases: ['iMessage'] }),
  app('messenger', 'Messenger', 'chat', ['com.facebook.archon.developerID'], ['www.messenger.com'], 'messenger', '#0084ff'),
  app('beeper', 'Beeper', 'chat', ['com.automattic.beeper.desktop'], [], null, '#7b61ff'),
  // notes
  app('notion', 'Notion', 'notes', ['notion.id'], ['notion.so'], 'notion', '#000000', F),
  app('obsidian', 'Obsidian', 'notes', ['md.obsidian'], [], 'obsidian', '#7c3aed'),
  app('apple-notes', 'Apple Notes', 'notes', ['com.apple.Notes'], [], null, '#ffcc00', { aliases: ['Notes'] }),
  app('bear', 'Bear', 'notes', ['net.shinyfrog.bear'], [], null, '#dd4c4f'),
  app('craft', 'Craft', 'notes', ['com.lukilabs.lukiapp'], [], null, '#1e90ff'),
  app('logseq', 'Logseq', 'notes', ['com.electron.logseq'], [], 'logseq', '#002b36'),
  app('mem', 'Mem', 'notes', ['com.mem.desktop'], ['mem.ai'], null, '#222222'),
  app('reflect', 'Reflect', 'notes', ['app.reflect.ReflectDesktop'], ['reflect.app'], null, '#6f5cf1'),
  // code
  app('vscode', 'VS Code', 'code', ['com.microsoft.VSCode'], ['vscode.dev'], 'visualstudiocode', '#007acc', { ...F, aliases: ['Visual Studio Code'] }),
  app('cursor', 'Cursor', 'code', ['com.todesktop.230313mzl4w4u92'], [], 'cursor', '#000000', F),
  app('xcode', 'Xcode', 'code', ['com.apple.dt.Xcode'], [], null, '#147efb'),
  app('intellij-idea', 'IntelliJ IDEA', 'code', ['com.jetbrains.intellij', 'com.jetbrains.intellij.ce'], [], 'intellijidea', '#fe315d'),
  app('pycharm', 'PyCharm', 'code', ['com.jetbrains.pycharm', 'com.jetbrains.pycharm.ce'], [], 'pycharm', '#21d789'),
  app('webstorm', 'WebStorm', 'code', ['com.jetbrains.WebStorm'], [], 'webstorm', '#07c3f2'),
  app('goland', 'GoLand', 'code', ['com.jetbrains.goland'], [], 'goland', '#0d7bf7'),
  app('sublime-text', 'Sublime Text', 'code', ['com.sublimetext.4'], [], 'sublimetext', '#ff9800'),
  app('zed', 'Zed', 'code', ['dev.zed.Zed'], [], 'zedindustries', '#084ccf'),
  app('warp', 'Warp', 'code', ['dev.warp.Warp-Stable'], [], null, '#01a4ff'),
  app('ghostty', 'Ghostty', 'code', ['com.mitchellh.ghostty'], [], null, '#3551f3'),
  app('iterm2', 'iTerm2', 'code', ['com.googlecode.iterm2'], [], 'iterm2', '#000000', { aliases: ['iTerm'] }),
  app('github-desktop', 'GitHub Desktop', 'code', ['com.github.GitHubClient'], ['github.com'], 'github', '#181717', { aliases: ['GitHub'] }),
  app('android-studio', 'Android Studio', 'code', ['com.google.android.studio'], [], 'androidstudio', '#3ddc84'),
  // ai
  app('chatgpt', 'ChatGPT', 'ai', ['com.openai.chat'], ['chatgpt.com', 'chat.openai.com'], 'openai', '#10a37f', { ...F, aliases: ['OpenAI'] }),
  app('claude', 'Claude', 'ai', ['com.anthropic.claudefordesktop'], ['claude.ai'], 'claude', '#d97757', { ...F, aliases: ['Anthropic'] }),
  app('perplexity', 'Perplexity', 'ai', ['ai.perplexity.mac'], ['perplexity.ai'], 'perplexity', '#1fb8cd'),
  app('gemini', 'Gemini', 'ai', [], ['gemini.google.com'], 'googlegemini', '#8e75b2', { aliases: ['Google Gemini', 'Bard'] }),
  app('v0', 'v0', 'ai', [], ['v0.dev', 'v0.app'], null, '#000000', { aliases: ['v0.dev', 'Vercel v0'] }),
  app('huggingface', 'Hugging Face', 'ai', [], ['huggingface.co'], 'huggingface', '#ffd21e'),
  app('msty', 'Msty', 'ai', ['app.msty.app'], [], null, '#5b4cff'),
  app('lm-studio', 'LM Studio', 'ai', ['ai.elementlabs.lmstudio'], [], null, '#4f46e5'),
  app('lovable', 'Lovable', 'ai', [], ['lovable.dev'], null, '#ff4f6d'),
  app('replit', 'Replit', 'ai', [], ['replit.com'], 'replit', '#f26207'),
  // tasks
  app('linear', 'Linear', 'tasks', ['com.linear'], ['linear.app'], 'linear', '#5e6ad2', F),
  app('jira', 'Jira', 'tasks', [], ['atlassian.net'], 'jira', '#0052cc'),
  app('asana', 'Asana', 'tasks', ['com.electron.asana'], ['app.asana.com'], 'asana', '#f06a6a'),
  app('todoist', 'Todoist', 'tasks', ['com.todoist.mac.Todoist'], ['app.todoist.com'], 'todoist', '#e44332'),
  app('things', 'Things', 'tasks', ['com.culturedcode.ThingsMac'], [], null, '#3d8af7'),
  app('trello', 'Trello', 'tasks', ['com.atlassian.trello'], ['trello.com'], 'trello', '#0052cc'),
  app('height', 'Height', 'tasks', ['app.height'], ['height.app'], null, '#3b82f6'),
  // browser
  app('chrome', 'Chrome', 'browser', ['com.google.Chrome'], [], 'googlechrome', '#4285f4', { aliases: ['Google Chrome'] }),
  app('safari', 'Safari', 'browser', ['com.apple.Safari'], [], 'safari', '#006cff'),
  app('arc', 'Arc', 'browser', ['company.thebrowser.Browser'], [], null, '#fcbfbd'),
  app('brave', 'Brave', 'browser', ['com.brave.Browser'], [], 'brave', '#fb542b'),
  app('firefox', 'Firefox', 'browser', ['org.mozilla.firefox'], [], 'firefoxbrowser', '#ff7139'),
  app('vivaldi', 'Vivaldi', 'browser', ['com.vivaldi.Vivaldi'], [], 'vivaldi', '#ef3939'),
  // design
  app('figma', 'Figma', 'design', ['com.figma.Desktop'], ['figma.com'], 'figma', '#f24e1e', F),
  app('sketch', 'Sketch', 'design', ['com.bohemiancoding.sketch3'], [], 'sketch', '#f7b500'),
  app('framer', 'Framer', 'design', [], ['framer.com'], 'framer', '#0055ff'),
  app('canva', 'Canva', 'design', ['com.canva.CanvaDesktop'], ['canva.com'], 'canva', '#00c4cc'),
  // productivity
  app('raycast', 'Raycast', 'productivity', ['com.raycast.macos'], [], 'raycast', '#ff6363'),
  app('alfred', 'Alfred', 'productivity', ['com.runningwithcrayons.Alfred'], [], null, '#5c1f87'),
  app('1password', '1Password', 'productivity', ['com.1password.1password'], ['my.1password.com'], '1password', '#0094f5'),
  app('fantastical', 'Fantastical', 'productivity', ['com.flexibits.fantastical2.mac'], [], null, '#e8473c'),
  app('apple-calendar', 'Calendar', 'productivity', ['com.apple.iCal'], [], null, '#ff3b30', { aliases: ['Apple Calendar'] }),
  // meeting
  app('zoom', 'Zoom', 'meeting', ['us.zoom.xos'], ['app.zoom.us'], 'zoom', '#0b5cff'),
  app('google-meet', 'Google Meet', 'meeting', [], ['meet.google.com'], 'googlemeet', '#00897b'),
  app('webex', 'Webex', 'meeting', ['Cisco-Systems.Spark'], [], 'webex', '#07c160'),
  app('facetime', 'FaceTime', 'meeting', ['com.apple.FaceTime'], [], null, '#34c759'),
  // social
  app('x', 'X', 'social', [], ['x.com', 'twitter.com'], 'x', '#000000', { aliases: ['Twitter'] }),
  app('linkedin', 'LinkedIn', 'social', [], ['linkedin.com'], 'linkedin', '#0a66c2'),
  app('bluesky', 'Bluesky', 'social', [], ['bsky.app'], 'bluesky', '#0085ff'),
  app('threads', 'Threads', 'social', [], ['threads.net'], null, '#000000'),
  app('reddit', 'Reddit', 'social', [], ['reddit.com'], 'reddit', '#ff4500'),
]);

const BY_ID = new Map(APP_CATALOG.map((entry) => [entry.id, entry]));
const BY_BUNDLE_ID = new Map(APP_CATALOG.flatMap((entry) => entry.bundleIds.map((bundleId) => [bundleId, entry] as const)));
const BY_LINUX_ID = new Map(APP_CATALOG.flatMap((entry) => entry.linuxIds.map((linuxId) => [linuxId, entry] as const)));

/** Whether a Linux window class or executable name is one of the row's (case does not count). */
export function hasLinuxId(entry: AppCatalogEntry, name: string | null | undefined): boolean {
  return !!name && entry.linuxIds.includes(name.toLowerCase());
}

export function findAppById(id: string | null | undefined): AppCatalogEntry | undefined {
  return id ? BY_ID.get(id) : undefined;
}

/** By bundle identifier, or on Linux by window class. */
export function findAppByBundleId(bundleId: string | null | undefined): AppCatalogEntry | undefined {
  return bundleId ? (BY_BUNDLE_ID.get(bundleId) ?? BY_LINUX_ID.get(bundleId.toLowerCase())) : undefined;
}

/** Whether a profile aimed at the row can match on a platform ("mac", "win", "linux"). */
export function canMatchOn(entry: AppCatalogEntry, platform: string): boolean {
  // Only macOS reports a focused page's address, which web rows match on.
  if (platform === 'macos' || platform === 'mac') return entry.bundleIds.length > 0 || entry.urlPatterns.length > 0;
  if (platform === 'linux') return entry.linuxIds.length > 0;
  return false;
}

export function classifySource(bundleId: string | null | undefined): HistorySource {
  const entry = findAppByBundleId(bundleId);
  return entry ? SOURCE_OF_CATEGORY[entry.category] : 'other';
}
