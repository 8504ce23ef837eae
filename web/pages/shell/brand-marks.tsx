// The product's marks, drawn inline so they take the text colour and need no
// image request. The labels are names, so they are not translated.
import type { SVGProps } from 'react';

type MarkProps = Omit<SVGProps<SVGSVGElement>, 'viewBox' | 'role'>;

// Five rounded bars of a level meter, in a 185 x 160 box.
const MARK_PATH =
  'M0 60.5A12.5 12.5 0 0 1 25 60.5V99.5A12.5 12.5 0 0 1 0 99.5Z' +
  'M40 32.5A12.5 12.5 0 0 1 65 32.5V127.5A12.5 12.5 0 0 1 40 127.5Z' +
  'M80 12.5A12.5 12.5 0 0 1 105 12.5V147.5A12.5 12.5 0 0 1 80 147.5Z' +
  'M120 42.5A12.5 12.5 0 0 1 145 42.5V117.5A12.5 12.5 0 0 1 120 117.5Z' +
  'M160 68.5A12.5 12.5 0 0 1 185 68.5V91.5A12.5 12.5 0 0 1 160 91.5Z';

// The mark between a pair of square brackets.
const MONOGRAM_PATH =
  'M0 0H40V16H16V144H40V160H0Z' +
  'M62 60.5A12.5 12.5 0 0 1 87 60.5V99.5A12.5 12.5 0 0 1 62 99.5Z' +
  'M102 32.5A12.5 12.5 0 0 1 127 32.5V127.5A12.5 12.5 0 0 1 102 127.5Z' +
  'M142 12.5A12.5 12.5 0 0 1 167 12.5V147.5A12.5 12.5 0 0 1 142 147.5Z' +
  'M182 42.5A12.5 12.5 0 0 1 207 42.5V117.5A12.5 12.5 0 0 1 182 117.5Z' +
  'M222 68.5A12.5 12.5 0 0 1 247 68.5V91.5A12.5 12.5 0 0 1 222 91.5Z' +
  'M309 0H269V16H293V144H269V160H309Z';

// Six geometric capitals, 85 wide with 19 between them, drawn as 20-unit bars.
const LETTERS = [
  'M75 30A20 20 0 0 0 55 10H30A20 20 0 0 0 30 70H55A30 30 0 0 1 55 130H30A20 20 0 0 1 10 110', // S
  'M42.5 10A32.5 60 0 1 1 42.4 10Z', // O
  'M10 140V10H45A30 30 0 0 1 45 70H10M40 70L78 135', // R
  'M8 5L42.5 132L77 5', // V
  'M80 10H10V130H80M10 70H65', // E
  'M10 0V130H80', // L
];

export function GeometricWordmark(props: MarkProps) {
  return (
    <svg viewBox="0 0 605 140" role="img" aria-label="Sorvel" {...props}>
      <g fill="none" stroke="currentColor" strokeWidth={20} strokeLinejoin="miter">
        {LETTERS.map((d, i) => (
          <path key={i} d={d} transform={`translate(${i * 104} 0)`} />
        ))}
      </g>
    </svg>
  );
}

export function Monogram(props: MarkProps) {
  return (
    <svg viewBox="0 0 309 160" role="img" aria-label="Sorvel monogram" {...props}>
      <path d={MONOGRAM_PATH} fill="currentColor" fillRule="evenodd" />
    </svg>
  );
}

const ICON_INK = '#f1ead8';
const ICON_PAPER = '#15151a';

export function AppIcon({ theme = 'dark', ...props }: MarkProps & { theme?: 'dark' | 'light' }) {
  const background = theme === 'dark' ? ICON_PAPER : ICON_INK;
  const foreground = theme === 'dark' ? ICON_INK : ICON_PAPER;
  return (
    <svg viewBox="0 0 512 512" role="img" aria-label={`Sorvel app icon ${theme}`} {...props}>
      <rect x={50} y={50} width={412} height={412} rx={93} fill={background} />
      <path d={MARK_PATH} fill={foreground} fillRule="evenodd" transform="translate(112 132) scale(1.557)" />
    </svg>
  );
}
