// Where focus goes when a popover or dialog opens. Radix already keeps focus inside a modal layer,
// closes it on Escape and gives focus back to what opened it; these pick the first stop and the
// way back where radix cannot tell.
import { useRef } from 'react';

/**
 * For radix's `onOpenAutoFocus`: focuses the element of the layer marked `data-autofocus` (the
 * search box of a picker) instead of the first focusable one; radix's default when none is marked.
 */
export function focusMarked(event: Event): void {
  const layer = event.currentTarget;
  if (!(layer instanceof HTMLElement)) return;
  const target = layer.querySelector<HTMLElement>('[data-autofocus]');
  if (!target) return;
  event.preventDefault();
  target.focus();
}

/**
 * Gives focus back to the control that opened a layer, for layers that several triggers share
 * (radix returns it to the last trigger it saw). `remember` on open; `onCloseAutoFocus` on the layer.
 */
export function useFocusReturn() {
  const opener = useRef<HTMLElement | null>(null);
  return {
    remember: (el: HTMLElement) => {
      opener.current = el;
    },
    onCloseAutoFocus: (event: Event) => {
      const el = opener.current;
      opener.current = null;
      if (!el?.isConnected) return;
      event.preventDefault();
      el.focus();
    },
  };
}
