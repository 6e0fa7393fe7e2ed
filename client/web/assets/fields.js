// SPDX-License-Identifier: MIT
// The tuning console's editors of a module by its fields (the board
// profile's schema, from /api/schema): numbers with their range and unit, a
// matrix as rows with their sums (each cell as wide as its values), a curve
// on axes with numbers, drawn freehand or by its control points and typed
// point by point, a grid as one heat map per channel with its colour scale
// (a click picks a cell to edit), texts as text inputs. A read is GET /api/fields; a set sends the fields that differ
// from the read to POST /api/fields, which checks, sets and reads back.
// Uses app.js's globals (ui, api, $, message, sensor, noteSet).
'use strict';

const fieldsUi = {
  module: null, // the schema entry of the module shown by its fields
  read: {},     // field name -> flat values (or text rows) as last read
  edit: {},     // field name -> flat values being edited
  cell: {},     // field name -> selected grid cell index
};

function flat(v) {
  return Array.isArray(v) ? v.flat(Infinity) : [v];
}

function schemaOf(name) {
  return ui.schema ? ui.schema.modules.find((m) => m.name === name) || null : null;
}

function fieldCount(f) {
  return f.dims.reduce((n, d) => n * d, 1);
}

// The label of element i of dimension 0 (a name of names=, else [i]).
function elementLabel(f, i) {
  return f.names.length ? f.names[i] : '[' + i + ']';
}

function numberInput(f, i, onChange) {
  const input = document.createElement('input');
  input.type = 'number';
  input.min = f.min;
  input.max = f.max;
  input.step = f.step;
  input.value = fieldsUi.edit[f.name][i];
  input.dataset.index = i;
  input.title = f.name + ': ' + f.min + '..' + f.max + (f.unit ? ' ' + f.unit : '') + (f.meaning ? ' — ' + f.meaning : '');
  input.addEventListener('input', () => {
    if (input.value === '') return;
    fieldsUi.edit[f.name][i] = Number(input.value);
    markEdited(f);
    if (onChange) onChange();
  });
  return input;
}

function markEdited(f) {
  const box = document.querySelector('#fields .field[data-field="' + f.name + '"]');
  if (box) box.classList.toggle('edited', fieldEdited(f));
}

function fieldEdited(f) {
  const a = fieldsUi.read[f.name], b = fieldsUi.edit[f.name];
  return a.some((v, i) => v !== b[i]);
}

// ---- editors, one for each shape ----

function listEditor(f, box) {
  const n = fieldCount(f);
  const row = document.createElement('div');
  row.className = 'values';
  for (let i = 0; i < n; i++) {
    const label = document.createElement('label');
    if (n > 1) label.append(elementLabel(f, i) + ' ');
    label.append(numberInput(f, i));
    row.append(label);
  }
  if (f.unit) row.append(' ' + f.unit);
  box.append(row);
}

function textEditor(f, box) {
  const rows = fieldsUi.edit[f.name];
  rows.forEach((text, r) => {
    const label = document.createElement('label');
    if (rows.length > 1) label.append('[' + r + '] ');
    const input = document.createElement('input');
    input.type = 'text';
    input.value = text;
    input.maxLength = f.dims[f.dims.length - 1] - 1;
    input.dataset.index = r;
    input.addEventListener('input', () => {
      rows[r] = input.value;
      markEdited(f);
    });
    label.append(input);
    box.append(label, ' ');
  });
}

function matrixEditor(f, box) {
  const [rows, cols] = f.dims;
  const table = document.createElement('table');
  table.className = 'matrix';
  const head = table.createTHead().insertRow();
  head.insertCell().textContent = '';
  for (let c = 0; c < cols; c++)
    head.insertCell().textContent = rows === cols && f.names.length ? 'in ' + f.names[c] : '[' + c + ']';
  head.insertCell().textContent = 'row sum';
  const body = table.createTBody();
  const sums = [];
  const showSums = () => {
    const v = fieldsUi.edit[f.name];
    // Each cell fits the longest value of the matrix, and grows as one is typed.
    const chars = Math.max(6, ...v.map((x) => String(x).length));
    table.style.setProperty('--chars', String(chars));
    for (let r = 0; r < rows; r++) {
      let sum = 0;
      for (let c = 0; c < cols; c++) sum += v[r * cols + c];
      sums[r].textContent = String(Math.round(sum * 10000) / 10000);
      // A colour matrix whose rows sum to 1 keeps white white.
      sums[r].classList.toggle('off-one', Math.abs(sum - 1) > 1e-3);
    }
  };
  for (let r = 0; r < rows; r++) {
    const tr = body.insertRow();
    tr.insertCell().textContent = (f.names.length ? 'out ' : '') + elementLabel(f, r);
    for (let c = 0; c < cols; c++) tr.insertCell().append(numberInput(f, r * cols + c, showSums));
    sums[r] = tr.insertCell();
    sums[r].className = 'sum';
  }
  showSums();
  box.append(table);
}

function canvasPoint(canvas, ev) {
  const r = canvas.getBoundingClientRect();
  return { x: (ev.clientX - r.left) * canvas.width / r.width, y: (ev.clientY - r.top) * canvas.height / r.height };
}

// Where a curve's plot lies on its canvas, and the numbers of its axes.
const curveFrame = { width: 560, height: 340, left: 52, right: 12, top: 10, bottom: 30 };
const CURVE_CONTROLS = 16; // control points: the ends and every sixteenth of the curve
const CONTROL_REACH = 8;   // canvas pixels from a control point that pick it

function curveEditor(f, box) {
  const g = curveFrame;
  const canvas = document.createElement('canvas');
  canvas.className = 'curve';
  canvas.width = g.width;
  canvas.height = g.height;
  const readout = document.createElement('div');
  readout.className = 'readout';
  const point = document.createElement('div');
  point.className = 'curve-point';
  const v = fieldsUi.edit[f.name], n = v.length;
  const plotW = g.width - g.left - g.right, plotH = g.height - g.top - g.bottom;
  const x = (i) => g.left + i * plotW / (n - 1);
  const y = (value) => g.top + plotH * (1 - (value - f.min) / (f.max - f.min));
  const indexAt = (px) => Math.max(0, Math.min(n - 1, Math.round((px - g.left) * (n - 1) / plotW)));
  const valueAt = (py) => {
    const value = f.min + (1 - (py - g.top) / plotH) * (f.max - f.min);
    return Math.max(f.min, Math.min(f.max, Math.round(value / f.step) * f.step));
  };
  const controls = Array.from({ length: CURVE_CONTROLS + 1 }, (_, j) => Math.round(j * (n - 1) / CURVE_CONTROLS));
  let selected = null; // the index of the point typed in
  const label = (i) => f.name + '[' + i + '] = ' + v[i] + (f.unit ? ' ' + f.unit : '');

  const draw = () => {
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, g.width, g.height);
    ctx.font = '11px system-ui, sans-serif';
    ctx.lineWidth = 1;
    // The grid and the numbers of both axes: input index below, output value
    // left, at steps of a power of two and at the ends.
    const ticks = (lo, hi, parts) => {
      const step = Math.pow(2, Math.round(Math.log2(Math.max(1, (hi - lo) / parts))));
      const out = [];
      for (let t = lo; t < hi - step / 2; t += step) out.push(t);
      return out.concat([hi]);
    };
    ticks(0, n - 1, 8).forEach((i, k, all) => {
      const px = Math.round(x(i)) + 0.5;
      ctx.strokeStyle = '#e2e8f0';
      ctx.beginPath(); ctx.moveTo(px, g.top); ctx.lineTo(px, g.top + plotH); ctx.stroke();
      ctx.fillStyle = '#4a5568';
      ctx.textAlign = k === 0 ? 'left' : k === all.length - 1 ? 'right' : 'center';
      ctx.fillText(String(i), px, g.top + plotH + 14);
    });
    ticks(f.min, f.max, 4).forEach((value) => {
      const py = Math.round(y(value)) + 0.5;
      ctx.strokeStyle = '#e2e8f0';
      ctx.beginPath(); ctx.moveTo(g.left, py); ctx.lineTo(g.left + plotW, py); ctx.stroke();
      ctx.fillStyle = '#4a5568';
      ctx.textAlign = 'right';
      ctx.fillText(String(value), g.left - 5, py + 4);
    });
    ctx.strokeStyle = '#718096';
    ctx.strokeRect(g.left + 0.5, g.top + 0.5, plotW, plotH);
    ctx.textAlign = 'center';
    ctx.fillText('input (point)', g.left + plotW / 2, g.height - 3);
    ctx.save();
    ctx.translate(11, g.top + plotH / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.fillText('output' + (f.unit ? ' (' + f.unit + ')' : ''), 0, 0);
    ctx.restore();
    const line = (values, colour, width) => {
      ctx.strokeStyle = colour;
      ctx.lineWidth = width;
      ctx.beginPath();
      values.forEach((value, i) => (i ? ctx.lineTo(x(i), y(value)) : ctx.moveTo(x(i), y(value))));
      ctx.stroke();
    };
    line(fieldsUi.read[f.name], '#a0aec0', 1);
    line(v, '#2b6cb0', 2);
    ctx.lineWidth = 1.5;
    for (const i of controls) {
      ctx.beginPath();
      ctx.arc(x(i), y(v[i]), 4, 0, 2 * Math.PI);
      ctx.fillStyle = '#fff';
      ctx.fill();
      ctx.strokeStyle = '#2b6cb0';
      ctx.stroke();
    }
    if (selected !== null) {
      ctx.beginPath();
      ctx.arc(x(selected), y(v[selected]), 5, 0, 2 * Math.PI);
      ctx.fillStyle = '#dd6b20';
      ctx.fill();
    }
  };
  // The point typed in: the last one dragged or clicked.
  const select = (i) => {
    selected = i;
    point.textContent = '';
    point.append(f.name + '[' + i + '] ', numberInput(f, i, () => { draw(); readout.textContent = label(i); }),
      f.unit ? ' ' + f.unit : '');
  };
  const changed = () => {
    draw();
    markEdited(f);
    const input = point.querySelector('input');
    if (input && selected !== null) input.value = v[selected];
  };

  // A control point moved by delta bends the curve between its neighbours,
  // most at the point and less towards each neighbour, keeping its detail.
  const bend = (j, delta) => {
    const at = controls[j], from = j ? controls[j - 1] : at, to = j < CURVE_CONTROLS ? controls[j + 1] : at;
    for (let k = from; k <= to; k++) {
      const span = k < at ? at - from : to - at;
      const weight = span ? 1 - Math.abs(k - at) / span : 1;
      if (weight <= 0 && k !== at) continue;
      const value = base[k] + weight * delta;
      v[k] = Math.max(f.min, Math.min(f.max, Math.round(value / f.step) * f.step));
    }
  };
  let base = null;    // the curve when a control point's drag began
  let control = null; // the control point dragged: { j, y0 }
  let last = null;    // the point of the last freehand position
  const freehand = (p) => {
    const i = indexAt(p.x), value = valueAt(p.y);
    // Every point between the last position and this one follows the line between them.
    const from = last === null ? i : last.i, fromValue = last === null ? value : last.value;
    const step = i >= from ? 1 : -1;
    for (let k = from; k !== i + step; k += step) {
      const t = i === from ? 1 : (k - from) / (i - from);
      v[k] = Math.round((fromValue + t * (value - fromValue)) / f.step) * f.step;
    }
    last = { i, value };
    readout.textContent = label(i);
    select(i);
  };
  canvas.addEventListener('pointerdown', (ev) => {
    canvas.setPointerCapture(ev.pointerId);
    const p = canvasPoint(canvas, ev);
    const near = controls.findIndex((i) => Math.hypot(x(i) - p.x, y(v[i]) - p.y) <= CONTROL_REACH);
    last = null;
    control = null;
    if (near >= 0) {
      control = { j: near, y0: p.y };
      base = v.slice();
      select(controls[near]);
      readout.textContent = label(controls[near]) + ' (control point: drag up or down)';
    } else {
      freehand(p);
    }
    changed();
  });
  canvas.addEventListener('pointermove', (ev) => {
    const p = canvasPoint(canvas, ev);
    if (!(ev.buttons & 1)) {
      readout.textContent = label(indexAt(p.x));
      return;
    }
    if (control) {
      bend(control.j, valueAt(p.y) - valueAt(control.y0));
      readout.textContent = label(controls[control.j]);
    } else {
      freehand(p);
    }
    changed();
  });
  canvas.addEventListener('pointerup', () => { last = null; control = null; });
  readout.textContent = n + ' points, ' + f.min + '..' + f.max + (f.unit ? ' ' + f.unit : '') +
    '; drag a control point to bend the curve, elsewhere to draw it; the point picked is typed below';
  point.textContent = 'click the curve to type a point';
  draw();
  box.append(canvas, readout, point);
}

// A blue-to-red ramp over lo..hi.
function heat(value, lo, hi) {
  const t = hi > lo ? (value - lo) / (hi - lo) : 0.5;
  const r = Math.round(255 * Math.min(1, Math.max(0, 1.5 * t - 0.25)));
  const b = Math.round(255 * Math.min(1, Math.max(0, 1.25 - 1.5 * t)));
  const g = Math.round(255 * (1 - Math.abs(2 * t - 1)) * 0.8);
  return 'rgb(' + r + ',' + g + ',' + b + ')';
}

function gridEditor(f, box) {
  const [channels, rows, cols] = f.dims;
  const v = fieldsUi.edit[f.name];
  const cellPx = 16;
  const maps = document.createElement('div');
  maps.className = 'heatmaps';
  const pick = document.createElement('div');
  pick.className = 'readout';
  const canvases = [];
  const scale = document.createElement('canvas');
  scale.className = 'scale';
  // As high as a map is shown (136 CSS pixels wide), at one canvas pixel a CSS pixel.
  scale.width = 56;
  scale.height = Math.round(136 * rows / cols);
  // The colour bar of the maps: the highest value at its top, the lowest at its foot.
  const drawScale = (lo, hi) => {
    const ctx = scale.getContext('2d');
    ctx.clearRect(0, 0, scale.width, scale.height);
    const bar = 12, pad = 6, span = scale.height - 2 * pad;
    for (let yy = 0; yy < span; yy++) {
      ctx.fillStyle = heat(hi - (hi - lo) * yy / (span - 1), lo, hi);
      ctx.fillRect(0, pad + yy, bar, 1);
    }
    ctx.strokeStyle = '#4a5568';
    ctx.strokeRect(0.5, pad + 0.5, bar - 1, span - 1);
    ctx.fillStyle = '#2d3748';
    ctx.font = '11px system-ui, sans-serif';
    const digits = f.q ? 3 : 0;
    [[hi, pad + 4], [(lo + hi) / 2, pad + span / 2 + 4], [lo, pad + span]].forEach(([value, yy]) => {
      ctx.fillRect(bar, Math.round(yy - 4), 3, 1);
      ctx.fillText(value.toFixed(digits), bar + 5, yy);
    });
    scale.dataset.range = lo + '..' + hi;
  };
  const draw = () => {
    const lo = Math.min(...v), hi = Math.max(...v);
    drawScale(lo, hi);
    canvases.forEach((canvas, c) => {
      const ctx = canvas.getContext('2d');
      for (let r = 0; r < rows; r++)
        for (let k = 0; k < cols; k++) {
          ctx.fillStyle = heat(v[(c * rows + r) * cols + k], lo, hi);
          ctx.fillRect(k * cellPx, r * cellPx, cellPx, cellPx);
        }
      const sel = fieldsUi.cell[f.name];
      if (sel !== undefined && Math.floor(sel / (rows * cols)) === c) {
        const r = Math.floor(sel / cols) % rows, k = sel % cols;
        ctx.strokeStyle = '#000';
        ctx.lineWidth = 2;
        ctx.strokeRect(k * cellPx + 1, r * cellPx + 1, cellPx - 2, cellPx - 2);
      }
    });
    pick.dataset.range = lo + '..' + hi;
  };
  const showPick = () => {
    pick.textContent = '';
    const sel = fieldsUi.cell[f.name];
    if (sel === undefined) {
      pick.textContent = 'click a cell to edit it; colours span ' + Math.min(...v) + '..' + Math.max(...v);
      return;
    }
    const c = Math.floor(sel / (rows * cols)), r = Math.floor(sel / cols) % rows, k = sel % cols;
    pick.append(f.name + '.' + elementLabel(f, c) + '[' + r + '][' + k + '] ', numberInput(f, sel, draw), f.unit ? ' ' + f.unit : '');
  };
  for (let c = 0; c < channels; c++) {
    const figure = document.createElement('figure');
    const canvas = document.createElement('canvas');
    canvas.width = cols * cellPx;
    canvas.height = rows * cellPx;
    canvas.dataset.channel = c;
    canvas.addEventListener('click', (ev) => {
      const p = canvasPoint(canvas, ev);
      const k = Math.min(cols - 1, Math.floor(p.x / cellPx)), r = Math.min(rows - 1, Math.floor(p.y / cellPx));
      fieldsUi.cell[f.name] = (c * rows + r) * cols + k;
      draw();
      showPick();
    });
    canvases.push(canvas);
    const caption = document.createElement('figcaption');
    caption.textContent = elementLabel(f, c);
    figure.append(canvas, caption);
    maps.append(figure);
  }
  const scaleFigure = document.createElement('figure');
  const scaleCaption = document.createElement('figcaption');
  scaleCaption.textContent = f.unit || 'scale';
  scaleFigure.append(scale, scaleCaption);
  maps.append(scaleFigure);
  draw();
  showPick();
  box.append(maps, pick);
}

function editorFor(f) {
  if (f.text) return textEditor;
  if (f.curve) return curveEditor;
  if (f.dims.length === 3) return gridEditor;
  if (f.dims.length === 2) return matrixEditor;
  return listEditor;
}

// ---- the view ----

function renderFields() {
  const view = $('fields');
  view.textContent = '';
  const m = fieldsUi.module;
  if (!m) return;
  if (byFields()) $('set').disabled = !Object.keys(fieldsUi.edit).length || m.set === null;
  if (!Object.keys(fieldsUi.edit).length) {
    view.textContent = 'not read yet';
    return;
  }
  for (const f of m.fields) {
    if (!(f.name in fieldsUi.edit)) continue;
    const box = document.createElement('div');
    box.className = 'field';
    box.dataset.field = f.name;
    const title = document.createElement('div');
    title.className = 'field-name';
    title.textContent = f.name + ' ';
    const info = document.createElement('span');
    info.className = 'field-info';
    info.textContent = f.type + f.dims.map((d) => '[' + d + ']').join('') + ' @' + f.offset +
      (f.q ? ' Q' + f.q : '') + (f.meaning ? ' — ' + f.meaning : '');
    title.append(info);
    box.append(title);
    editorFor(f)(f, box);
    view.append(box);
    markEdited(f);
  }
}

function showFieldModule(m) {
  fieldsUi.module = schemaOf(m.name);
  fieldsUi.read = {};
  fieldsUi.edit = {};
  fieldsUi.cell = {};
  renderFields();
}

function byFields() {
  return fieldsUi.module !== null && !$('show-hex').checked;
}

async function readFields() {
  const m = fieldsUi.module;
  const r = await (await api('/api/fields?name=' + encodeURIComponent(m.name) + '&sensor=' + sensor())).json();
  fieldsUi.read = {};
  fieldsUi.edit = {};
  for (const f of m.fields) {
    if (!(f.name in r.values)) continue;
    fieldsUi.read[f.name] = flat(r.values[f.name]);
    fieldsUi.edit[f.name] = fieldsUi.read[f.name].slice();
  }
  showUndo(r.undo);
  renderFields();
  $('fields').classList.toggle('zero', r.allZero);
  if (r.allZero) message(r.warning + '; a set refuses to edit it');
}

// The edits of the fields that differ from the read: whole fields, text rows one by one.
function fieldEdits() {
  const edits = {};
  for (const f of fieldsUi.module.fields) {
    if (!(f.name in fieldsUi.edit) || !fieldEdited(f)) continue;
    const a = fieldsUi.read[f.name], b = fieldsUi.edit[f.name];
    if (f.text) {
      b.forEach((text, r) => {
        if (text !== a[r]) edits[f.dims.length > 1 ? f.name + '[' + r + ']' : f.name] = text;
      });
    } else {
      edits[f.name] = b.length === 1 ? b[0] : b;
    }
  }
  return edits;
}

async function setFields() {
  const m = fieldsUi.module;
  const status = $('set-status');
  const edits = fieldEdits();
  if (!Object.keys(edits).length) {
    status.dataset.status = '';
    status.textContent = 'nothing edited';
    return;
  }
  status.textContent = 'setting…';
  status.dataset.status = '';
  // The daemon may have taken a set whose read back differs (a 502 that
  // still carries the set's answer): its undo and values are new all the same.
  let r, warning = '';
  try {
    r = await (await api('/api/fields?name=' + encodeURIComponent(m.name) + '&sensor=' + sensor(), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(edits),
    })).json();
  } catch (e) {
    if (!e.body || e.body.status !== 2) {
      status.dataset.status = 'error';
      status.textContent = 'not set: ' + e.message;
      return;
    }
    r = e.body;
    warning = e.message;
  }
  status.dataset.status = warning ? 'warning' : String(r.status);
  status.textContent = 'status ' + r.status + ' (' + r.text + '): ' +
    (r.changes.length ? r.changes.join('; ') : 'every value was already so') +
    (warning ? '; but ' + warning : '');
  noteSet();
  showUndo(r.undo);
  await readFields();
}

function showUndo(depth) {
  ui.undoDepth = depth || 0;
  $('undo').disabled = !ui.undoDepth;
  $('undo-depth').textContent = ui.undoDepth ? ui.undoDepth + ' set' + (ui.undoDepth > 1 ? 's' : '') + ' to undo' : '';
}
