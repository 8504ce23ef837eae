import { table } from '../shape';

const en = {
    header: {
      title: "Shortcuts",
      subtitle: "Press the keys, speak, release. Try yours below.",
    },
    actions: {
      dictation: "",
    },
    tester: {
      phase: {
        idle: "Try it — hold the keys",
        listening: "",
        releaseNow: "",
        nailed: "",
      },
      checklist: {
        hold: "",
        speak: "",
        release: "",
      },
      transcript: {
        placeholder: "Your dictation will appear here…",
        listeningAria: "Listening",
      },
    },
    editor: {
      sectionTitle: "Customize",
      change: "Change",
      resetToDefault: "Reset to default",
      successUpdated: "Shortcut updated",
      successReset: "Shortcut reset to default",
      failedUpdate: "Failed to update shortcut",
      failedReset: "Failed to reset shortcut",
    },
    capture: {
      titlePrefix: "Change shortcut for ",
      description: "Hold the keys, then release to confirm. Press Esc to cancel.",
      cancel: "Cancel",
      save: "Save",
      hint: "Press your new combo…",
      fnSuggestion: "",
      useFn: "",
      reasonDangerous: "This combination is a common system shortcut (copy, paste, save, quit…). Pick another.",
      reasonInvalid: "A regular key cannot be used alone. Add a modifier or choose F1–F12.",
      reasonOsIntercepted: "The OS intercepted your combo (Spotlight, Mission Control, window manager…). Pick a different combination.",
      reasonTakenExternal: "This combination is already used by another app.",
      reasonFnWarning: "",
      reasonHoldHint: "",
      reasonAccessibility: "",
      reasonNativeUnsupported: "Fn shortcuts and modifier holds are only available on macOS for now.",
      openAccessibility: "",
      messageIdle: "",
      messageHolding: "",
      messageChecking: "Checking availability…",
      messageOk: "✓ Available — click Save to apply.",
    },
} as const;

export const SHORTCUTS_COPY = table(en, en);
