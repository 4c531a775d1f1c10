// The interface's icons, drawn as inline SVG: symbol characters (a camera,
// a gear, a crosshair, stars) come out as empty boxes on systems without an
// emoji or symbol font. Each icon takes the colour of its text.
const NS = 'http://www.w3.org/2000/svg';

// 24 × 24 drawings: `s` stroked lines, `f` filled shapes.
const SHAPES = {
  camera: { s: ['M3 8h4l2-3h6l2 3h4v11H3z'], c: [[12, 13, 4]] },
  gear: {
    s: ['M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1'],
    c: [[12, 12, 6.5], [12, 12, 2.5]],
  },
  sync: { s: ['M4 8h15M15 4l4 4-4 4', 'M20 16H5M9 12l-4 4 4 4'] },
  gps: { s: ['M12 2v5M12 17v5M2 12h5M17 12h5'], c: [[12, 12, 6]] },
  inferred: { c: [[12, 12, 8.5], [12, 12, 4]] },
  star: { f: ['M12 2.6l2.9 6 6.5.8-4.8 4.5 1.2 6.5L12 17.2l-5.8 3.2 1.2-6.5-4.8-4.5 6.5-.8z'] },
  starOutline: { s: ['M12 2.6l2.9 6 6.5.8-4.8 4.5 1.2 6.5L12 17.2l-5.8 3.2 1.2-6.5-4.8-4.5 6.5-.8z'] },
  rotl: { s: ['M5 12a7 7 0 1 0 2-5', 'M7 3v4h4'] },
  rotr: { s: ['M19 12a7 7 0 1 1-2-5', 'M17 3v4h-4'] },
  grid: { s: ['M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z'] },
  check: { s: ['M5 12.5l4.5 4.5L19 7'] },
  popout: { s: ['M9 9h11v11H9z', 'M15 5V4H4v11h1'] },
};

export const ICONS = Object.keys(SHAPES);

function part(tag, attrs) {
  const el = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

// icon draws one icon at `size` CSS pixels (the text's height when not given).
export function icon(name, size) {
  const shape = SHAPES[name];
  if (!shape) throw new Error(`no icon ${name}`);
  const svg = part('svg', { viewBox: '0 0 24 24', class: `icon icon-${name}`, 'aria-hidden': 'true', focusable: 'false', 'data-icon': name });
  const px = size ? `${size}px` : '1em';
  svg.setAttribute('width', px);
  svg.setAttribute('height', px);
  const stroke = { fill: 'none', stroke: 'currentColor', 'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' };
  for (const d of shape.s || []) svg.append(part('path', { d, ...stroke }));
  for (const [cx, cy, r] of shape.c || []) svg.append(part('circle', { cx, cy, r, ...stroke }));
  for (const d of shape.f || []) svg.append(part('path', { d, fill: 'currentColor' }));
  return svg;
}

// stars draws a rating as that many star icons (up to five; more as a star
// and the number), with the rating as its accessible text.
export function stars(el, rating) {
  el.replaceChildren();
  el.dataset.rating = String(rating || 0);
  if (!rating) {
    el.removeAttribute('aria-label');
    el.removeAttribute('role');
    return el;
  }
  el.setAttribute('role', 'img');
  el.setAttribute('aria-label', `${rating} star${rating === 1 ? '' : 's'}`);
  if (rating <= 5) for (let i = 0; i < rating; i++) el.append(icon('star'));
  else el.append(icon('star'), String(rating));
  return el;
}
