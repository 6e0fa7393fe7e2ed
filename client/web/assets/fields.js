// SPDX-License-Identifier: MIT
// The tuning console's editors of a module by its fields (the board
// profile's schema, from /api/schema): numbers with their range and unit, a
// matrix as rows with their sums, a curve drawn on a canvas and dragged, a
// grid as one heat map per channel (a click picks a cell to edit), texts as
// text inputs. A read is GET /api/fields; a set sends the fields that differ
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

function curveEditor(f, box) {
  const canvas = document.createElement('canvas');
  canvas.className = 'curve';
  canvas.width = 512;
  canvas.height = 320;
  const readout = document.createElement('div');
  readout.className = 'readout';
  const v = fieldsUi.edit[f.name], n = v.length;
  const x = (i) => i * (canvas.width - 1) / (n - 1);
  const y = (value) => (canvas.height - 1) * (1 - (value - f.min) / (f.max - f.min));
  const draw = () => {
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.strokeStyle = '#e2e8f0';
    for (let k = 1; k < 4; k++) {
      ctx.beginPath();
      ctx.moveTo(k * canvas.width / 4, 0); ctx.lineTo(k * canvas.width / 4, canvas.height);
      ctx.moveTo(0, k * canvas.height / 4); ctx.lineTo(canvas.width, k * canvas.height / 4);
      ctx.stroke();
    }
    const line = (values, colour, width) => {
      ctx.strokeStyle = colour;
      ctx.lineWidth = width;
      ctx.beginPath();
      values.forEach((value, i) => (i ? ctx.lineTo(x(i), y(value)) : ctx.moveTo(x(i), y(value))));
      ctx.stroke();
    };
    line(fieldsUi.read[f.name], '#a0aec0', 1);
    line(v, '#2b6cb0', 2);
  };
  let last = null; // the point of the last drag position
  const drag = (ev) => {
    const p = canvasPoint(canvas, ev);
    const i = Math.max(0, Math.min(n - 1, Math.round(p.x * (n - 1) / (canvas.width - 1))));
    let value = f.min + (1 - p.y / (canvas.height - 1)) * (f.max - f.min);
    value = Math.max(f.min, Math.min(f.max, Math.round(value / f.step) * f.step));
    // Every point between the last position and this one follows the line between them.
    const from = last === null ? i : last.i, fromValue = last === null ? value : last.value;
    const step = i >= from ? 1 : -1;
    for (let k = from; k !== i + step; k += step) {
      const t = i === from ? 1 : (k - from) / (i - from);
      v[k] = Math.round((fromValue + t * (value - fromValue)) / f.step) * f.step;
    }
    last = { i, value };
    readout.textContent = f.name + '[' + i + '] = ' + v[i] + (f.unit ? ' ' + f.unit : '');
    draw();
    markEdited(f);
  };
  canvas.addEventListener('pointerdown', (ev) => {
    canvas.setPointerCapture(ev.pointerId);
    last = null;
    drag(ev);
  });
  canvas.addEventListener('pointermove', (ev) => {
    if (ev.buttons & 1) drag(ev);
    else {
      const p = canvasPoint(canvas, ev);
      const i = Math.max(0, Math.min(n - 1, Math.round(p.x * (n - 1) / (canvas.width - 1))));
      readout.textContent = f.name + '[' + i + '] = ' + v[i] + (f.unit ? ' ' + f.unit : '');
    }
  });
  canvas.addEventListener('pointerup', () => { last = null; });
  readout.textContent = n + ' points, ' + f.min + '..' + f.max + (f.unit ? ' ' + f.unit : '') + '; drag to draw';
  draw();
  box.append(canvas, readout);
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
  const draw = () => {
    const lo = Math.min(...v), hi = Math.max(...v);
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
