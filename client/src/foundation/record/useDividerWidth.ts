// Width of a right-hand pane set by dragging the divider to its left: window width minus the
// pointer's x, accepted only between 300 px and half the window.
import { useCallback, useEffect, useRef, useState } from 'react';

export const MIN_PANE_WIDTH = 300;

export function acceptedPaneWidth(windowWidth: number, pointerX: number): number | null {
  const w = windowWidth - pointerX;
  return w >= MIN_PANE_WIDTH && w <= windowWidth / 2 ? w : null;
}

export function useDividerWidth(initial = 360) {
  const [width, setWidth] = useState(initial);
  const dragging = useRef(false);

  useEffect(() => {
    const move = (e: MouseEvent) => {
      if (!dragging.current) return;
      const w = acceptedPaneWidth(window.innerWidth, e.clientX);
      if (w !== null) setWidth(w);
    };
    const up = () => {
      if (!dragging.current) return;
      dragging.current = false;
      document.body.style.cursor = '';
      document.body.style.userSelect = '';
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
  }, []);

  const onMouseDown = useCallback((e: React.MouseEvent) => {
    e.preventDefault();
    dragging.current = true;
    document.body.style.cursor = 'col-resize';
    document.body.style.userSelect = 'none';
  }, []);

  return { width, onMouseDown };
}
