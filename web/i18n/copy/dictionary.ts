import { table } from '../shape';

const en = {
    header: {
      title: "Dictionary",
      subtitleEmpty: "Teach Sorvel your names, jargon, and acronyms.",
      subtitleSingular: "term · teach Sorvel your names, jargon, acronyms.",
      subtitlePlural: "terms · teach Sorvel your names, jargon, acronyms.",
      newTerm: "New term",
    },
    empty: {
      title: "No custom terms yet",
      description: "Add the correct spelling — Sorvel recognizes it in your speech and writes it right.",
      action: "Add your first term",
    },
    row: {
      editPrefix: "Edit ",
      untitled: "untitled term",
      moreActions: "More",
      delete: "Delete",
    },
    editor: {
      newTitle: "New term",
      editTitle: "Edit term",
      cancel: "Cancel",
      save: "Save",
      saving: "Saving…",
      delete: "Delete",
      successCreated: "Term created",
      successUpdated: "Term updated",
      saveFailedPrefix: "Save failed: ",
      saveFailedFallback: "unknown error",
      term: {
        label: "Term",
        hint: "correct spelling",
        placeholder: "Kubernetes",
        description: "The correct spelling. Sorvel hints this to the STT to recognize it right.",
      },
      variants: {
        label: "Variants",
        hint: "optional",
        placeholder: "Type a mis-hearing, press Enter…",
        atCapPrefix: "Maximum ",
        description: "Only add if Sorvel mis-hears this term after a session. Most terms don't need any.",
      },
      test: {
        title: "Test",
        hint: "Say this term out loud and watch the correction.",
        button: "Try it",
        comingSoon: "Coming soon",
      },
      validation: {
        required: "Term is required.",
        tooLong: "Term must be 100 characters or fewer.",
        conflictPrefix: "",
        conflictSuffix: "",
      },
    },
} as const;

export const DICTIONARY_COPY = table(en, en);
