import { table } from '../shape';

const en = {
    header: {
      title: "Snippets",
      subtitleEmpty: "Vocal shortcuts that expand during dictation.",
      subtitleSingular: "snippet · expands during dictation.",
      subtitlePlural: "snippets · expand during dictation.",
      newSnippet: "New snippet",
    },
    empty: {
      title: "No snippets yet",
      descriptionPrefix: "Say a phrase like ",
      descriptionSuffix: " while dictating — Sorvel expands it to your booking link automatically.",
      action: "Create your first snippet",
    },
    row: {
      editPrefix: "Edit ",
      untitled: "untitled snippet",
      moreActions: "More",
      duplicate: "Duplicate",
      delete: "Delete",
      emptyExpansion: "empty expansion",
      noTrigger: "no trigger",
    },
    scopeBadge: {
      global: "Global",
      noProfile: "No profile",
    },
    editor: {
      newTitle: "New snippet",
      editTitle: "Edit snippet",
      cancel: "Cancel",
      save: "Save",
      saving: "Saving…",
      tryIt: "Try it",
      hidePreview: "Hide preview",
      caseSensitive: "Case sensitive",
      successCreated: "Snippet created",
      successUpdated: "Snippet updated",
      saveFailedPrefix: "Save failed: ",
      saveFailedFallback: "unknown error",
      trigger: {
        label: "Trigger",
        hint: "say this",
        placeholder: "mon calendly",
      },
      expansion: {
        label: "Expansion",
        hint: "get this",
        placeholder: "",
      },
      scope: {
        label: "Scope",
        globalTitle: "Global",
        globalHint: "Apply everywhere — any app, any profile.",
        profilesTitle: "Specific profiles",
        profilesHint: "Only expand when one of these profiles matches.",
        profilesEmptyHint: "Create a profile first to scope snippets to it.",
      },
      preview: {
        label: "Try it",
        spoken: "Spoken",
        inserted: "Inserted",
        notMatched: "Trigger not matched in the sample — check word boundaries or casing.",
        samplePrefix: "Here's ",
        sampleSuffix: ", perfect for you.",
        sampleFallback: "(your trigger)",
      },
      validation: {
        triggerTooShort: "Trigger must be at least 2 characters.",
        expansionRequired: "Expansion is required.",
        profilesRequired: "Select at least one profile, or switch to Global.",
        conflictPrefix: "Trigger ",
        conflictSuffix: "",
      },
    },
} as const;

export const SNIPPETS_COPY = table(en, en);
