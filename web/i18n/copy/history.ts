import { table } from '../shape';

const en = {
    header: {
      title: "Dictations",
      subtitle: "All your past dictations.",
      refreshAria: "Refresh",
    },
    pendingSync: {
      one: "1 dictation waiting to sync",
      many: "{count} dictations waiting to sync",
    },
    toolbar: {
      searchPlaceholder: "Search transcripts…",
      escKey: "Esc",
      filtersButton: "Filters",
      sourceLabel: "Source",
      rangeLabel: "Range",
      clearAll: "Clear all",
      apply: "Apply",
      ranges: {
        today: "Today",
        sevenDays: "",
        thirtyDays: "",
        allTime: "",
      },
      sources: {
        mail: "",
        chat: "",
        code: "",
        notes: "",
        ai: "",
        other: "",
      },
    },
    empty: {
      noMatchTitle: "Nothing matches",
      noMatchDescription: "Try a different search or clear the filters.",
      noItemsTitle: "No dictations yet",
      noItemsDescription: "Press your shortcut anywhere to start your first dictation. They'll show up here.",
      hintHold: "Hold",
      hintAnywhere: "",
      hintAnywhereWindows: "anywhere on your PC",
    },
    list: {
      bucketToday: "TODAY",
      bucketYesterday: "",
      bucketThisWeek: "",
      bucketThisMonth: "",
      bucketEarlier: "",
    },
    row: {
      sourcesShort: {
        mail: "",
        chat: "",
        code: "",
        notes: "",
        ai: "",
        other: "",
      },
    },
    modal: {
      copyToCopy: "Click to copy",
      unknownApp: "Unknown app",
      wordSingular: "word",
      wordPlural: "words",
      todayAtPrefix: "Today at ",
      yesterdayAtPrefix: "Yesterday at ",
      otherDayAtSeparator: " at ",
      copyButton: "Copy",
      closeButton: "Close",
      deleteButton: "Delete",
      copySuccess: "Copied to clipboard",
      copyFailure: "Could not copy",
    },
} as const;

export const HISTORY_COPY = table(en, en);
