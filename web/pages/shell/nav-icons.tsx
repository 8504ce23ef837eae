// The sidebar's line icons: 14 x 14, drawn in the text colour.
import type { ReactNode } from 'react';

function Icon({ children }: { children: ReactNode }) {
  return (
    <svg
      viewBox="0 0 14 14"
      width={14}
      height={14}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className="shrink-0"
    >
      {children}
    </svg>
  );
}

export const ClockIcon = () => (
  <Icon>
    <circle cx="7" cy="7" r="5.6" />
    <path d="M7 4v3l2 1.4" />
  </Icon>
);

export const VideoIcon = () => (
  <Icon>
    <rect x="1.2" y="3.5" width="8" height="7" rx="1.2" />
    <path d="M9.2 6l3.6-2v6L9.2 8" />
  </Icon>
);

export const TranscriptIcon = () => (
  <Icon>
    <path d="M2 3h10M2 6h8M2 9h6M2 12h4" />
  </Icon>
);

export const PersonIcon = () => (
  <Icon>
    <circle cx="7" cy="4.6" r="2.6" />
    <path d="M2 12.6c.6-2.6 2.6-4 5-4s4.4 1.4 5 4" />
  </Icon>
);

export const SnippetIcon = () => (
  <Icon>
    <path d="M4.2 4.2l5.6 5.6M9.8 4.2l-5.6 5.6" />
    <circle cx="3" cy="3" r="1.2" />
    <circle cx="11" cy="3" r="1.2" />
    <circle cx="3" cy="11" r="1.2" />
    <circle cx="11" cy="11" r="1.2" />
  </Icon>
);

export const BookmarkIcon = () => (
  <Icon>
    <path d="M3.5 1.5h7v11L7 9.8l-3.5 2.7z" />
  </Icon>
);

export const GearIcon = () => (
  <Icon>
    <circle cx="7" cy="7" r="2" />
    <path d="M7 1.2v1.6M7 11.2v1.6M1.2 7h1.6M11.2 7h1.6M2.9 2.9l1.1 1.1M10 10l1.1 1.1M2.9 11.1L4 10M10 4l1.1-1.1" />
  </Icon>
);

export const KeyIcon = () => (
  <Icon>
    <circle cx="4.5" cy="9.5" r="2.8" />
    <path d="M6.5 7.5l5.5-5.5M10.2 3.8l1.6 1.6M8.6 5.4l1.2 1.2" />
  </Icon>
);

export const CalendarIcon = () => (
  <Icon>
    <rect x="1.5" y="2.5" width="11" height="10" rx="1.2" />
    <path d="M1.5 5.8h11M4.5 1.2v2.6M9.5 1.2v2.6" />
  </Icon>
);

export const KeyboardIcon = () => (
  <Icon>
    <rect x="1" y="3" width="12" height="8" rx="1.2" />
    <path d="M3.5 5.6h.01M6 5.6h.01M8.5 5.6h.01M11 5.6h.01M4.5 8.4h5" />
  </Icon>
);

export const InfoIcon = () => (
  <Icon>
    <circle cx="7" cy="7" r="5.6" />
    <path d="M7 4.2v3.4M7 9.8h.01" />
  </Icon>
);

export const ChangelogIcon = () => (
  <Icon>
    <path d="M2 3.5h6M2 7h6M2 10.5h6" />
    <circle cx="11" cy="7" r="1.3" fill="currentColor" />
  </Icon>
);
