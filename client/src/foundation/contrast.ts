// Colours that come with the data (speaker colours from the service) used for text or behind
// white text: darkened just enough to read at 4.5:1 against white, keeping their hue.

function parseHex(color: string): [number, number, number] | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color.trim());
  if (!m) return null;
  const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  return [0, 2, 4].map((i) => Number.parseInt(h.slice(i, i + 2), 16)) as [number, number, number];
}

function luminance([r, g, b]: [number, number, number]): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** Contrast ratio of a colour against white. */
export function contrastOnWhite(rgb: [number, number, number]): number {
  return 1.05 / (luminance(rgb) + 0.05);
}

const hex = (rgb: number[]) => `#${rgb.map((c) => Math.round(c).toString(16).padStart(2, '0')).join('')}`;

/**
 * `color` darkened in small steps until it reads at `ratio` against white; colours that already
 * do, and values that are not hex colours, come back unchanged.
 */
export function readableOnWhite(color: string, ratio = 4.5): string {
  const rgb = parseHex(color);
  if (!rgb || contrastOnWhite(rgb) >= ratio) return color;
  for (let f = 0.97; f > 0; f -= 0.03) {
    const darker = rgb.map((c) => c * f) as [number, number, number];
    if (contrastOnWhite(darker) >= ratio) return hex(darker);
  }
  return '#000000';
}
