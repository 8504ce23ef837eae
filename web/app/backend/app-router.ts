// The backend's procedures as this client sees them: inputs, outputs and
// whether each is a query or a mutation. The stand-in backend in tests/peers
// is checked against this, so the two cannot drift apart unnoticed.
import type { TRPCBuiltRouter, TRPCDecorateCreateRouterOptions, TRPCDefaultErrorShape, TRPCMutationProcedure, TRPCQueryProcedure } from '@trpc/server';

export type SnippetScope = { type: 'global' } | { type: 'profiles'; profileIds: string[] };

export type AppRouter = TRPCBuiltRouter<{
  ctx: object;
  meta: object;
  errorShape: TRPCDefaultErrorShape;
  transformer: true;
}, TRPCDecorateCreateRouterOptions<{
  auth: TRPCBuiltRouter<{
    ctx: object;
    meta: object;
    errorShape: TRPCDefaultErrorShape;
    transformer: true;
  }, TRPCDecorateCreateRouterOptions<{
    googleExchange: TRPCMutationProcedure<{
      input: {
        code: string;
        codeVerifier: string;
        redirectUri: string;
      };
      output: {
        idToken: string;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
  }>>;
  onboarding: TRPCBuiltRouter<{
    ctx: object;
    meta: object;
    errorShape: TRPCDefaultErrorShape;
    transformer: true;
  }, TRPCDecorateCreateRouterOptions<{
    getStatus: TRPCQueryProcedure<{
      input: void;
      output: {
        completed: boolean;
        step: string | null;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
    setStep: TRPCMutationProcedure<{
      input: {
        step: "microphone" | "screen_recording" | "accessibility" | "hotkey" | "notifications" | "soniox_key" | "completed";
      };
      output: {
        step: "microphone" | "screen_recording" | "accessibility" | "hotkey" | "notifications" | "soniox_key" | "completed";
        completed: boolean;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
  }>>;
  account: TRPCBuiltRouter<{
    ctx: object;
    meta: object;
    errorShape: TRPCDefaultErrorShape;
    transformer: true;
  }, TRPCDecorateCreateRouterOptions<{
    getProfile: TRPCQueryProcedure<{
      input: void;
      output: {
        id: string;
        name: string;
        email: string;
        image: string | null;
        provider: "email" | "google";
        emailVerified: boolean;
        createdAt: Date;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
    wipeUserData: TRPCMutationProcedure<{
      input: void;
      output: {
        success: true;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
  }>>;
  sttCredentials: TRPCBuiltRouter<{
    ctx: object;
    meta: object;
    errorShape: TRPCDefaultErrorShape;
    transformer: true;
  }, TRPCDecorateCreateRouterOptions<{
    mintTempKey: TRPCQueryProcedure<{
      input: void;
      output: {
        apiKey: string;
        expiresAt: Date;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
  }>>;
  dictation: TRPCBuiltRouter<{
    ctx: object;
    meta: object;
    errorShape: TRPCDefaultErrorShape;
    transformer: true;
  }, TRPCDecorateCreateRouterOptions<{
    endSession: TRPCMutationProcedure<{
      input: {
        id: string;
        startedAt: Date;
        endedAt: Date;
        status: "done" | "cancelled" | "failed";
        profileId: string | null;
        sttDurationSeconds: number;
        llmTokens: number;
        targetApp: {
          bundleId: string;
          exeName: string;
          name: string;
          focusedUrl?: string | null | undefined;
        };
        finalText?: string | null | undefined;
        insertMethod?: "keystrokes" | "clipboard" | null | undefined;
        cancelReason?: string | null | undefined;
        failureReason?: string | null | undefined;
        sttSource?: "byok" | "discovery" | null | undefined;
      };
      output: {
        id: string;
        duplicate: boolean;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
    listSessions: TRPCQueryProcedure<{
      input: {
        limit: number;
        cursor?: string | null | undefined;
      };
      output: {
        items: {
          id: string;
          startedAt: Date;
          endedAt: Date;
          status: string;
          profileId: string | null;
          finalText: string | null;
          insertMethod: string | null;
          sttDuration: number;
          llmTokens: number;
          cancelReason: string | null;
          failureReason: string | null;
          sttSource: string | null;
          targetAppBundleId: string | null;
          targetAppName: string | null;
          targetAppExeName: string | null;
          focusedUrl: string | null;
        }[];
        nextCursor: string | null;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
    clearAllSessions: TRPCMutationProcedure<{
      input: void;
      output: {
        deleted: number;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
    deleteSession: TRPCMutationProcedure<{
      input: {
        id: string;
      };
      output: {
        id: string;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
  }>>;
  dictionary: TRPCBuiltRouter<{
    ctx: object;
    meta: object;
    errorShape: TRPCDefaultErrorShape;
    transformer: true;
  }, TRPCDecorateCreateRouterOptions<{
    list: TRPCQueryProcedure<{
      input: void;
      output: {
        variants: string[];
        id: string;
        term: string;
      }[];
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
    save: TRPCMutationProcedure<{
      input: {
        term: string;
        variants: string[];
        id?: string | undefined;
      };
      output: {
        id: string;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
    delete: TRPCMutationProcedure<{
      input: {
        id: string;
      };
      output: {
        id: string;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
  }>>;
  snippets: TRPCBuiltRouter<{
    ctx: object;
    meta: object;
    errorShape: TRPCDefaultErrorShape;
    transformer: true;
  }, TRPCDecorateCreateRouterOptions<{
    list: TRPCQueryProcedure<{
      input: void;
      output: {
        id: string;
        triggerPhrase: string;
        expansion: string;
        caseSensitive: boolean;
        scope: SnippetScope;
        createdAt: Date;
      }[];
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
    save: TRPCMutationProcedure<{
      input: {
        triggerPhrase: string;
        expansion: string;
        caseSensitive: boolean;
        scope: {
          type: "global";
        } | {
          type: "profiles";
          profileIds: string[];
        };
        id?: string | undefined;
      };
      output: {
        id: string;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
    duplicate: TRPCMutationProcedure<{
      input: {
        sourceId: string;
      };
      output: {
        id: `${string}-${string}-${string}-${string}-${string}`;
        triggerPhrase: string;
        createdAt: Date;
        expansion: string;
        caseSensitive: boolean;
        scope: SnippetScope;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
    findByTrigger: TRPCQueryProcedure<{
      input: {
        triggerPhrase: string;
      };
      output: {
        id: string;
        triggerPhrase: string;
        expansion: string;
        caseSensitive: boolean;
        scope: SnippetScope;
        createdAt: Date;
      } | null;
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
    delete: TRPCMutationProcedure<{
      input: {
        id: string;
      };
      output: {
        id: string;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
  }>>;
  profiles: TRPCBuiltRouter<{
    ctx: object;
    meta: object;
    errorShape: TRPCDefaultErrorShape;
    transformer: true;
  }, TRPCDecorateCreateRouterOptions<{
    list: TRPCQueryProcedure<{
      input: void;
      output: {
        languages: string[];
        matcher: {
          appIds: string[];
          customPatterns: string[];
        };
        id: string;
        name: string;
        priority: number;
        isDefault: boolean;
        promptContent: string;
        cleanupEnabled: boolean;
        cleanupModel: string | null;
        createdAt: Date;
      }[];
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
    listTemplates: TRPCQueryProcedure<{
      input: void;
      output: {
        id: string;
        name: string;
        content: string;
      }[];
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
    save: TRPCMutationProcedure<{
      input: {
        name: string;
        priority: number;
        promptContent: string;
        languages: string[];
        cleanupEnabled: boolean;
        cleanupModel: string | null;
        matcher: {
          appIds: string[];
          customPatterns: string[];
        };
        id?: string | undefined;
      };
      output: {
        id: string;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
    delete: TRPCMutationProcedure<{
      input: {
        id: string;
      };
      output: {
        id: string;
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
  }>>;
  shortcuts: TRPCBuiltRouter<{
    ctx: object;
    meta: object;
    errorShape: TRPCDefaultErrorShape;
    transformer: true;
  }, TRPCDecorateCreateRouterOptions<{
    list: TRPCQueryProcedure<{
      input: void;
      output: {
        action: string;
        currentCombo: string;
        defaultCombo: string;
        source: "default" | "user";
      }[];
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
    update: TRPCMutationProcedure<{
      input: {
        action: string;
        combo: string;
      };
      output: {
        action: string;
        currentCombo: string;
        defaultCombo: string;
        source: "default" | "user";
      };
      meta: object;
      errorShape: TRPCDefaultErrorShape;
    }>;
  }>>;
}>>;
