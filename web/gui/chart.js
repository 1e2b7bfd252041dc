// A bar chart drawn as SVG: a value axis with round ticks, labelled
// categories, one bar per series in each, a legend, and a table of the same
// figures as its text alternative.
import { h, uid } from './dom.js';

const SVG = 'http://www.w3.org/2000/svg';
const WIDTH = 420;
const HEIGHT = 240;
const MARGIN = { top: 28, right: 8, bottom: 40, left: 48 };
const TICKS = 4;
// Past this many categories only every few get a label, so they stay legible.
const LABELLED_CATEGORIES = 12;

function svg(tag, attrs = {}, text) {
  const el = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, String(value));
  if (text !== undefined) el.textContent = String(text);
  return el;
}

// A round step for about TICKS ticks up to `max` (1, 2 or 5 times a power of ten).
export function tickStep(max) {
  if (!(max > 0)) return 1;
  const rough = max / TICKS;
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= rough);
  return Math.max(1, step);
}

// categories: labels along the bottom; series: [{ name, values }], one value
// (0 or more) per category; unit names the value axis.
export function barChart({ title, unit, categories, series, axisLabel }) {
  const titleId = uid('chart-title');
  const descId = uid('chart-desc');
  const largest = Math.max(0, ...series.flatMap((s) => s.values));
  const step = tickStep(largest);
  const top = step * Math.max(1, Math.ceil(largest / step));
  const plotW = WIDTH - MARGIN.left - MARGIN.right;
  const plotH = HEIGHT - MARGIN.top - MARGIN.bottom;
  const base = MARGIN.top + plotH;
  const y = (v) => base - (v / top) * plotH;
  const totals = series.map((s) => `${s.name}: ${s.values.reduce((a, b) => a + b, 0)} ${unit} in all`).join('; ');

  const chart = svg('svg', {
    viewBox: `0 0 ${WIDTH} ${HEIGHT}`,
    role: 'img',
    'aria-labelledby': `${titleId} ${descId}`,
    class: 'chart',
  });
  chart.append(
    svg('title', { id: titleId }, title),
    svg('desc', { id: descId }, `${totals}. The table below gives every figure.`),
  );

  for (let v = 0; v <= top; v += step) {
    chart.append(
      svg('line', { x1: MARGIN.left, x2: WIDTH - MARGIN.right, y1: y(v), y2: y(v), class: 'chart-grid' }),
      svg('text', { x: MARGIN.left - 6, y: y(v) + 4, 'text-anchor': 'end', class: 'chart-tick' }, v),
    );
  }
  chart.append(
    svg('line', { x1: MARGIN.left, x2: MARGIN.left, y1: MARGIN.top, y2: base, class: 'chart-axis' }),
    svg('line', { x1: MARGIN.left, x2: WIDTH - MARGIN.right, y1: base, y2: base, class: 'chart-axis' }),
    svg(
      'text',
      {
        x: 14,
        y: MARGIN.top + plotH / 2,
        transform: `rotate(-90 14 ${MARGIN.top + plotH / 2})`,
        'text-anchor': 'middle',
        class: 'chart-unit',
      },
      unit,
    ),
    svg(
      'text',
      { x: MARGIN.left + plotW / 2, y: HEIGHT - 4, 'text-anchor': 'middle', class: 'chart-unit' },
      axisLabel ?? '',
    ),
  );

  const slot = plotW / Math.max(1, categories.length);
  const barW = (slot * 0.8) / Math.max(1, series.length);
  const labelEvery = categories.length > LABELLED_CATEGORIES ? Math.ceil(categories.length / LABELLED_CATEGORIES) : 1;
  categories.forEach((label, i) => {
    const left = MARGIN.left + i * slot + slot * 0.1;
    series.forEach((s, k) => {
      const barTop = y(s.values[i] ?? 0);
      chart.append(
        svg('rect', {
          x: left + k * barW,
          y: barTop,
          width: Math.max(1, barW - 1),
          height: base - barTop,
          class: `chart-bar chart-series-${k}`,
        }),
      );
    });
    if (i % labelEvery === 0) {
      chart.append(
        svg(
          'text',
          { x: MARGIN.left + i * slot + slot / 2, y: base + 16, 'text-anchor': 'middle', class: 'chart-label' },
          label,
        ),
      );
    }
  });
  series.forEach((s, k) => {
    const x = MARGIN.left + k * 140;
    chart.append(
      svg('rect', { x, y: 8, width: 12, height: 12, class: `chart-series-${k}` }),
      svg('text', { x: x + 18, y: 18, class: 'chart-label' }, s.name),
    );
  });

  const table = h(
    'table',
    { class: 'data-table chart-table' },
    h('caption', {}, title),
    h(
      'thead',
      {},
      h('tr', {}, h('th', { scope: 'col' }, axisLabel ?? ''), ...series.map((s) => h('th', { scope: 'col' }, s.name))),
    ),
    h(
      'tbody',
      {},
      ...categories.map((label, i) =>
        h('tr', {}, h('th', { scope: 'row' }, label), ...series.map((s) => h('td', {}, s.values[i] ?? 0))),
      ),
    ),
  );
  return h(
    'figure',
    { class: 'chart-figure' },
    chart,
    h('details', {}, h('summary', {}, `${title} as a table`), table),
  );
}
