import { cn } from '@/ui';

export interface HotkeyTranscriptProps {
  text: string;
  placeholder: string;
  size?: 'md' | 'lg';
  listening?: boolean;
  /** Accessible name of the blinking dots shown while listening with no text yet. */
  listeningAria?: string;
  className?: string;
}

export function HotkeyTranscript({ text, placeholder, size = 'md', listening = false, listeningAria, className }: HotkeyTranscriptProps) {
  const large = size === 'lg';
  const showDots = !text && listening && large;
  return (
    <div
      data-slot="hotkey-transcript"
      aria-live="polite"
      className={cn(
        'flex w-full items-center rounded-md border-2 border-border bg-canvas',
        large ? 'min-h-16 px-4 py-3 text-md' : 'min-h-10 px-3 py-2 text-base',
        className,
      )}
    >
      {text ? (
        <p className="whitespace-pre-wrap break-words text-foreground">{text}</p>
      ) : showDots ? (
        <span role="status" aria-label={listeningAria} className="inline-flex items-center gap-1.5">
          {[0, 1, 2].map((i) => (
            <span
              key={i}
              aria-hidden="true"
              className="size-2 rounded-full bg-accent animate-status-blink"
              style={{ animationDelay: `${i * 0.2}s` }}
            />
          ))}
        </span>
      ) : (
        <p className="text-muted-foreground">{placeholder}</p>
      )}
    </div>
  );
}
