// A bar chart drawn as SVG, with a value axis, labelled bars and a table of
// the same figures as its text alternative.
import { h, uid } from './dom.js';

const SVG = 'http://www.w3.org/2000/svg';
const WIDTH = 480;
const HEIGHT = 240;
const MARGIN = { top: 16, right: 12, bottom: 40, left: 56 };
const TICKS = 4;

function svg(tag, attrs = {}, text) {
  const el = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, String(value));
  if (text !== undefined) el.textContent = String(text);
  return el;
}

// A round step for about `TICKS` ticks up to `max` (1, 2 or 5 times a power of ten).
export function tickStep(max) {
  if (!(max > 0)) return 1;
  const rough = max / TICKS;
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= rough);
  return Math.max(1, step);
}

// bars: [{ label, value }]; every value a number 0 or more.
export function barChart({ title, unit, bars }) {
  const titleId = uid('chart-title');
  const descId = uid('chart-desc');
  const summary = bars.map((b) => `${b.label}: ${b.value} ${unit}`).join('; ');
  const step = tickStep(Math.max(0, ...bars.map((b) => b.value)));
  const top = step * Math.max(1, Math.ceil(Math.max(0, ...bars.map((b) => b.value)) / step));
  const plotW = WIDTH - MARGIN.left - MARGIN.right;
  const plotH = HEIGHT - MARGIN.top - MARGIN.bottom;
  const y = (v) => MARGIN.top + plotH - (v / top) * plotH;

  const chart = svg('svg', { viewBox: `0 0 ${WIDTH} ${HEIGHT}`, role: 'img', 'aria-labelledby': `${titleId} ${descId}`, class: 'gui-chart' });
  chart.append(svg('title', { id: titleId }, title), svg('desc', { id: descId }, summary));

  for (let v = 0; v <= top; v += step) {
    chart.append(
      svg('line', { x1: MARGIN.left, x2: WIDTH - MARGIN.right, y1: y(v), y2: y(v), class: 'gui-chart-grid' }),
      svg('text', { x: MARGIN.left - 6, y: y(v) + 4, 'text-anchor': 'end', class: 'gui-chart-tick' }, v),
    );
  }
  chart.append(
    svg('line', { x1: MARGIN.left, x2: MARGIN.left, y1: MARGIN.top, y2: MARGIN.top + plotH, class: 'gui-chart-axis' }),
    svg('line', { x1: MARGIN.left, x2: WIDTH - MARGIN.right, y1: MARGIN.top + plotH, y2: MARGIN.top + plotH, class: 'gui-chart-axis' }),
    svg('text', { x: 12, y: MARGIN.top + plotH / 2, transform: `rotate(-90 12 ${MARGIN.top + plotH / 2})`, 'text-anchor': 'middle', class: 'gui-chart-unit' }, unit),
  );

  const slot = plotW / Math.max(1, bars.length);
  bars.forEach((bar, i) => {
    const x = MARGIN.left + i * slot + slot * 0.2;
    const barTop = y(bar.value);
    chart.append(
      svg('rect', { x, y: barTop, width: slot * 0.6, height: MARGIN.top + plotH - barTop, class: 'gui-chart-bar' }),
      svg('text', { x: x + slot * 0.3, y: barTop - 4, 'text-anchor': 'middle', class: 'gui-chart-value' }, bar.value),
      svg('text', { x: x + slot * 0.3, y: HEIGHT - MARGIN.bottom + 18, 'text-anchor': 'middle', class: 'gui-chart-label' }, bar.label),
    );
  });

  const table = h(
    'table',
    { class: 'gui-chart-table' },
    h('caption', {}, title),
    h('thead', {}, h('tr', {}, h('th', { scope: 'col' }, ''), h('th', { scope: 'col' }, unit))),
    h('tbody', {}, ...bars.map((b) => h('tr', {}, h('th', { scope: 'row' }, b.label), h('td', {}, b.value)))),
  );
  return h('figure', { class: 'gui-chart-figure' }, chart, table);
}
