import { Slider as SliderPrimitive } from 'radix-ui';
import type { ComponentProps } from 'react';
import { cn } from './cn';

// The accessible name goes on the thumb, the element that takes the focus.
export function Slider({
  className,
  defaultValue,
  value,
  min = 0,
  max = 100,
  'aria-label': ariaLabel,
  ...props
}: ComponentProps<typeof SliderPrimitive.Root>) {
  const thumbs = (value ?? defaultValue ?? [min]).length;
  return (
    <SliderPrimitive.Root
      data-slot="slider"
      defaultValue={defaultValue}
      value={value}
      min={min}
      max={max}
      className={cn(
        'relative flex h-[18px] w-full touch-none select-none items-center data-[disabled]:pointer-events-none data-[disabled]:opacity-45',
        className,
      )}
      {...props}
    >
      <SliderPrimitive.Track
        data-slot="slider-track"
        className="relative box-content h-2 w-full grow overflow-hidden rounded-full border-3 border-border bg-canvas"
      >
        <SliderPrimitive.Range
          data-slot="slider-range"
          className="absolute h-full bg-accent [background-image:repeating-linear-gradient(-45deg,transparent_0_4px,rgb(0_0_0/0.18)_4px_8px)]"
        />
      </SliderPrimitive.Track>
      {Array.from({ length: thumbs }, (_, i) => (
        <SliderPrimitive.Thumb
          key={i}
          data-slot="slider-thumb"
          aria-label={ariaLabel}
          className={cn(
            'block size-[18px] rounded-full border-3 border-border bg-card kit-shadow [--sh:2px]',
            'transition-[box-shadow] duration-100 ease-[var(--ease-spring)] hover:[--sh-d:1px]',
            'focus-visible:[--sh-color:var(--accent-color)] focus-visible:[--sh-d:1px]',
          )}
        />
      ))}
    </SliderPrimitive.Root>
  );
}
