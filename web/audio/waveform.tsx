// Level bars drawn from a live media stream. Painting goes straight into the
// bars' styles on the animation-frame clock, so the page around it does not
// re-render sixty times a second.
import { useEffect, useRef } from 'react';
import { cn } from '@/ui/cn';

export const WAVEFORM_GAIN = 2.8;
export const WAVEFORM_FFT_SIZE = 1024;

const MIN_BAR_PX = 6;
const ACTIVE_LEVEL = 0.05;
const IDLE_COLOUR = 'var(--color-disabled)';
const ACTIVE_COLOUR = 'var(--color-accent)';

export interface BarFrame {
  heights: number[];
  active: boolean[];
  peak: number;
}

/** One frame of bars from unsigned 8-bit time-domain samples (128 is silence). */
export function computeBars(samples: ArrayLike<number>, bars: number, height: number): BarFrame {
  const window = Math.floor(WAVEFORM_FFT_SIZE / bars);
  const heights: number[] = [];
  const active: boolean[] = [];
  let peak = 0;
  for (let i = 0; i < bars; i += 1) {
    let sum = 0;
    for (let j = 0; j < window; j += 1) {
      const raw = samples[i * window + j];
      const v = ((raw === undefined ? 128 : raw) - 128) / 128;
      sum += v * v;
    }
    const rms = window > 0 ? Math.sqrt(sum / window) : 0;
    const level = Math.min(1, rms * WAVEFORM_GAIN);
    heights.push(Math.max(MIN_BAR_PX, Math.min(height, MIN_BAR_PX + level * (height - MIN_BAR_PX))));
    active.push(level > ACTIVE_LEVEL);
    peak = Math.max(peak, level);
  }
  return { heights, active, peak };
}

export interface WaveformProps {
  stream: MediaStream | null;
  bars?: number;
  height?: number;
  className?: string;
  onPeak?: (level: number) => void;
}

type AudioContextCtor = new () => AudioContext;

function audioContextCtor(): AudioContextCtor | undefined {
  if (typeof window === 'undefined') return undefined;
  const w = window as unknown as { AudioContext?: AudioContextCtor; webkitAudioContext?: AudioContextCtor };
  return w.AudioContext ?? w.webkitAudioContext;
}

export function Waveform({ stream, bars = 24, height = 56, className, onPeak }: WaveformProps) {
  const barRefs = useRef<Array<HTMLSpanElement | null>>([]);
  const onPeakRef = useRef(onPeak);
  onPeakRef.current = onPeak;

  useEffect(() => {
    const paint = (frame: BarFrame | null) => {
      for (let i = 0; i < bars; i += 1) {
        const el = barRefs.current[i];
        if (!el) continue;
        el.style.height = `${frame ? frame.heights[i] : MIN_BAR_PX}px`;
        el.style.backgroundColor = frame && frame.active[i] ? ACTIVE_COLOUR : IDLE_COLOUR;
      }
    };
    const Ctor = audioContextCtor();
    if (!stream || !Ctor) {
      paint(null);
      return;
    }
    const context = new Ctor();
    const analyser = context.createAnalyser();
    analyser.fftSize = WAVEFORM_FFT_SIZE;
    const source = context.createMediaStreamSource(stream);
    source.connect(analyser);
    const samples = new Uint8Array(WAVEFORM_FFT_SIZE);
    let handle = 0;
    const tick = () => {
      analyser.getByteTimeDomainData(samples);
      const frame = computeBars(samples, bars, height);
      paint(frame);
      onPeakRef.current?.(frame.peak);
      handle = requestAnimationFrame(tick);
    };
    handle = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(handle);
      try {
        source.disconnect();
      } catch {
        // already disconnected
      }
      void context.close().catch(() => {});
    };
  }, [stream, bars, height]);

  return (
    <div className={cn('flex items-center justify-center', className)} style={{ height, gap: 3 }} aria-hidden="true">
      {Array.from({ length: bars }, (_, i) => (
        <span
          key={i}
          ref={(el) => {
            barRefs.current[i] = el;
          }}
          style={{
            width: 3,
            height: MIN_BAR_PX,
            borderRadius: 2,
            backgroundColor: IDLE_COLOUR,
            transition: 'height 75ms, background-color 75ms',
          }}
        />
      ))}
    </div>
  );
}
