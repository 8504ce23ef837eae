/**
 * The shape of a copy table with every text widened to `string`: typing the
 * French half with the English half's shape makes a missing or extra key a
 * compile error.
 */
export type CopyShape<T> = T extends string
  ? string
  : T extends readonly string[]
    ? { readonly [K in keyof T]: string }
    : { readonly [K in keyof T]: CopyShape<T[K]> };

export interface CopyTable<T> {
  readonly fr: CopyShape<T>;
  readonly en: CopyShape<T>;
}

/** Builds a section table; the French must match the English keys exactly. */
export function table<const T>(en: T, fr: CopyShape<NoInfer<T>>): CopyTable<T> {
  return { fr, en: en as CopyShape<T> };
}
