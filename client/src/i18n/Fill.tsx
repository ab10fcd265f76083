import type { ReactNode } from 'react';

/**
 * Component for an empty tag pair of a catalogue text (such as <email></email>): the screen
 * fills it, so the (empty) inner text of the pair is ignored.
 */
export function Fill({ value, className }: { value: ReactNode; className?: string; children?: ReactNode }) {
  return <strong className={className}>{value}</strong>;
}
