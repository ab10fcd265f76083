// Where focus goes when a popover or dialog opens. Radix already keeps focus inside a modal layer,
// closes it on Escape and gives focus back to what opened it; this picks the first stop.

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
