import { table } from '../shape';

const en = {
    header: {
      title: "Profiles",
      subtitle: "Per-app presets. Drive the prompt and cleanup per app or URL.",
      newProfile: "New profile",
    },
    empty: {
      title: "No custom profiles yet",
      description: "Profiles match apps and URLs to tailor your dictation style — pick a prompt, a language, a cleanup mode per context.",
      action: "Create your first profile",
    },
    list: {
      default: "Default",
      customPrefix: "Custom · ",
    },
    card: {
      fallbackHint: "Fallback for any app you haven't customized",
      noMatcherHint: "No matcher rule",
      autoLanguage: "Auto",
      toggleCleanup: "Toggle cleanup",
      moreActions: "More",
      defaultCantBeDeleted: "Default can't be deleted",
      delete: "Delete",
      editPrefix: "Edit ",
    },
    matcherSummary: {
      customUrlSingular: "custom URL",
      customUrlPlural: "",
    },
    editor: {
      titleNew: "New profile",
      subtitle: "Configure matcher, prompt, cleanup, and language.",
      save: "Save",
      saving: "Saving…",
      delete: "Delete",
      saveFailed: "Save failed",
      identity: {
        placeholder: "Profile name",
        ariaLabel: "",
      },
      matcher: {
        sectionTitle: "When to apply",
        sectionHint: "Apps where this profile auto-applies.",
        priorityLabel: "Priority",
        priorityAriaLabel: "",
        addApp: "Add app",
      },
      prompt: {
        sectionTitle: "Prompt",
        templates: "Templates",
        instructions: "Instructions",
        placeholder: "Tell the model how to rewrite your dictation…",
      },
      behavior: {
        sectionTitle: "Behavior",
        aiPolish: {
          title: "AI Polish",
          hint: "Rewrite raw transcript with AI using your prompt above.",
          ariaLabel: "",
          keyRequired: "Anthropic key required — your choice is saved and will apply as soon as a key exists.",
          keyRequiredCta: "Add a key",
        },
        model: {
          title: "Model",
          hint: "Faster = Haiku. Sharper = Sonnet. Opus when accuracy matters.",
          ariaLabel: "Cleanup model",
        },
        language: {
          title: "Language",
          hint: "Override auto-detect for this profile.",
          ariaLabel: "Language",
        },
      },
      appPicker: {
        title: "Add app to profile",
        description: "Pick the apps where this profile should auto-apply.",
        searchPlaceholder: "Search apps…",
        all: "All",
        noApps: "No apps match.",
        addedSuffix: " added",
        cardAriaAdd: "Add ",
        cardAriaRemove: "Remove ",
        customUrl: {
          openButton: "Add custom URL pattern",
          placeholder: "",
          submit: "Add",
        },
        categories: {
          mail: "",
          chat: "",
          notes: "",
          code: "",
          ai: "",
          tasks: "",
          meeting: "",
          browser: "",
          social: "",
          design: "",
          productivity: "",
        },
      },
      modelOptions: {
        haiku: "Haiku 4.5 — fastest",
        sonnet: "",
        opus: "",
      },
    },
} as const;

export const PROFILES_COPY = table(en, en);
