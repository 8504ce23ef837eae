// "/changelog": the release notes built into this version, newest first.
import { Link, useNavigate } from '@tanstack/react-router';
import { ArrowLeft } from 'lucide-react';
import { useI18n } from '@/i18n';
import { Badge, cn, Header, HeaderBack, HeaderLeft, PageBody } from '@/ui';
import { formatReleaseDate, RELEASES, releaseTag, splitCode, type ReleaseGroupKind, type ReleaseTag } from './releases';
import { CHANGELOG_COPY } from '@/i18n/copy/changelog';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ changelog: CHANGELOG_COPY });

const GROUP_TONE: Record<ReleaseGroupKind, string> = {
  added: 'text-primary [--tone:var(--accent-color)]',
  changed: 'text-gold [--tone:var(--gold)]',
  fixed: 'text-aegean [--tone:var(--aegean)]',
  removed: 'text-crimson [--tone:var(--crimson)]',
};

const TAG_VARIANT = { latest: 'terracotta', major: 'hyacinth', minor: 'aegean', patch: 'gold' } as const satisfies Record<
  ReleaseTag,
  string
>;

function ItemText({ text }: { text: string }) {
  return (
    <>
      {splitCode(text).map((piece, i) =>
        piece.code ? (
          <code key={i} className="rounded-xs border border-subtle bg-muted px-1 font-mono text-[11px]">
            {piece.text}
          </code>
        ) : (
          <span key={i}>{piece.text}</span>
        ),
      )}
    </>
  );
}

export function ChangelogPage() {
  const { t, lang } = useI18n();
  const c = t.changelog;
  const navigate = useNavigate();
  return (
    <section data-page="changelog" className="flex h-full flex-col">
      <Header>
        <HeaderLeft className="flex-row items-center gap-3">
          <HeaderBack aria-label={c.header.backAria} onClick={() => void navigate({ to: '/about' })}>
            <ArrowLeft />
          </HeaderBack>
          <nav aria-label={c.header.breadcrumbAria} className="flex items-center gap-2 text-sm">
            <Link to="/about" className="hover:underline">
              {c.header.about}
            </Link>
            <span aria-hidden className="text-foreground/40">
              /
            </span>
            <span aria-current="page" className="font-extrabold">
              {c.header.current}
            </span>
          </nav>
        </HeaderLeft>
      </Header>
      <PageBody className="flex flex-col gap-4">
        {RELEASES.map((release, index) => {
          const tag = releaseTag(release.version, index);
          return (
            <article
              key={release.version}
              aria-label={`v${release.version}`}
              className={cn(
                'kit-shadow flex flex-col gap-3.5 rounded-md border-3 border-border bg-card p-[18px] [--sh:4px]',
                index === 0 ? '[--sh-color:var(--accent-color)]' : '[--sh-color:var(--border)]',
              )}
            >
              <header className="flex items-center gap-2">
                <h2 className="font-sans text-xl font-extrabold">{`v${release.version}`}</h2>
                <span aria-hidden>·</span>
                <time dateTime={release.date} className="text-sm text-muted-foreground">
                  {formatReleaseDate(release.date, lang)}
                </time>
                <Badge variant={TAG_VARIANT[tag]} className="ml-auto">
                  {c.tags[tag]}
                </Badge>
              </header>
              {release.groups.map((group, g) => (
                <div key={g} data-group={group.kind} className={cn('flex flex-col gap-1.5', GROUP_TONE[group.kind])}>
                  <h3 className="flex items-center gap-1.5 font-mono text-[10px] font-bold uppercase tracking-[0.14em]">
                    <span aria-hidden className="size-2 rounded-[2px] bg-[var(--tone)]" />
                    {c.groups[group.kind]}
                  </h3>
                  <ul className="flex list-none flex-col gap-1.5">
                    {group.items.map((item, i) => (
                      <li key={i} className="relative pl-[18px] text-md leading-normal text-muted-foreground">
                        <span aria-hidden className="absolute left-1.5 top-[0.6em] size-[5px] rounded-full bg-foreground/40" />
                        <ItemText text={item} />
                      </li>
                    ))}
                  </ul>
                </div>
              ))}
            </article>
          );
        })}
      </PageBody>
    </section>
  );
}
