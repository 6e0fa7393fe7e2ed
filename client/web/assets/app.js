// SPDX-License-Identifier: MIT
// The tuning console's page: talks to tuning-web's API (every request with
// the token of the page's URL), keeps the connection state and the event
// log current by long polling /api/state, shows a module by its fields
// (fields.js) or as an editable hex view with a snapshot diff, undoes the
// page's last sets, and decodes raw and NV12 frames into canvases, keeping the
// NV12 frame from before the last set to compare with.
'use strict';

const token = new URL(document.currentScript.src).searchParams.get('token') || '';
// This page's id, made at load: tuning-web keeps its measurements and its
// undo stacks apart from another page's.
const pageId = Array.from(crypto.getRandomValues(new Uint8Array(12)),
  (b) => b.toString(16).padStart(2, '0')).join('');
const $ = (id) => document.getElementById(id);

const ui = {
  config: null,
  module: null,      // the selected module of config.modules
  bytes: null,       // Uint8Array shown in the hex view
  read: null,        // what the last read or set brought
  snapshot: null,    // the saved snapshot
  selected: -1,      // offset of the selected byte
  nibble: 0,         // 1 after the first hex digit of an edit
  frames: {},        // kind -> { bytes, name, w, h, time }
  beforeSet: null,   // the NV12 frame captured last before the last set
  schema: null,      // /api/schema: the modules with fields
  undoDepth: 0,
  previewTimer: null,
};

function message(text) {
  $('message').textContent = text || '';
}

async function api(path, options = {}) {
  options.headers = Object.assign({ 'X-Tuning-Token': token, 'X-Tuning-Page': pageId },
    options.headers || {});
  const res = await fetch(path, options);
  if (!res.ok) {
    let body = null;
    try { body = await res.json(); } catch (e) { /* not JSON */ }
    const error = new Error((body && body.error) || res.status + ' ' + res.statusText);
    error.status = res.status;
    error.body = body; // a set's answer still tells what the daemon took
    throw error;
  }
  return res;
}

// Runs an action of a button, showing its error in the message line.
async function act(fn) {
  try {
    message('');
    await fn();
  } catch (e) {
    message(e.message);
  }
}

function hex2(v) {
  return v.toString(16).padStart(2, '0');
}

function sensor() {
  return Number($('sensor').value);
}

function saveBlob(bytes, name) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// ---- connection state and events ----

function timeText(ms) {
  const d = new Date(ms);
  return d.toLocaleTimeString([], { hour12: false }) + '.' + String(d.getMilliseconds()).padStart(3, '0');
}

function showState(s) {
  const conn = $('conn');
  conn.dataset.state = s.connected ? 'online' : 'offline';
  conn.className = 'state ' + conn.dataset.state;
  conn.textContent = s.connected ? 'board ' + s.host + ' online'
    : 'board ' + s.host + ' offline' + (s.error ? ': ' + s.error : '') + ' (reconnecting)';
  conn.title = conn.textContent;
  $('version').textContent = s.version === null ? '–' : String(s.version);
  const busy = s.operation !== '';
  $('busy').hidden = !busy;
  if (busy) {
    $('busy-op').textContent = s.operation;
    const bar = $('busy-bar');
    if (s.total > 0) {
      bar.max = s.total;
      bar.value = s.done;
      $('busy-pct').textContent = Math.floor(100 * s.done / s.total) + ' %';
    } else {
      bar.removeAttribute('value');
      $('busy-pct').textContent = '';
    }
  }
  const body = $('log').tBodies[0];
  for (const e of s.events) {
    const row = body.insertRow(0);
    row.className = e.kind;
    row.dataset.kind = e.kind;
    row.insertCell().textContent = timeText(e.time);
    row.cells[0].title = new Date(e.time).toISOString();
    row.insertCell().textContent = e.text;
    if (e.kind === 'parameters' && /other parameters/.test(e.text)) message(e.text);
  }
}

async function watchState() {
  let since = 0;
  let gen = null;
  for (;;) {
    try {
      const q = gen === null ? 'since=' + since : 'since=' + since + '&gen=' + gen + '&wait=20000';
      const asked = gen;
      const started = performance.now();
      const s = await (await api('/api/state?' + q)).json();
      gen = s.generation;
      since = s.nextEvent;
      showState(s);
      // A poll answered at once without a change: the server has as many
      // waiting polls as it takes, so ask again a second later.
      if (asked !== null && s.generation === asked && performance.now() - started < 1000)
        await new Promise((r) => setTimeout(r, 1000));
    } catch (e) {
      const conn = $('conn');
      conn.dataset.state = 'console-gone';
      conn.className = 'state offline';
      conn.textContent = 'console server not reachable: ' + e.message;
      conn.title = conn.textContent;
      gen = null;
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
}

// ---- modules ----

function knownSize(m) {
  if (m.size) return m.size;
  const entered = Number(localStorage.getItem('size.' + m.name));
  return entered > 0 ? entered : null;
}

function showModules() {
  const body = $('modules').tBodies[0];
  body.textContent = '';
  for (const m of ui.config.modules) {
    const row = body.insertRow();
    row.dataset.name = m.name;
    row.insertCell().textContent = m.name;
    row.insertCell().textContent = m.get === null ? '–' : m.get;
    row.insertCell().textContent = m.set === null ? '–' : m.set;
    const size = knownSize(m);
    const cell = row.insertCell();
    cell.textContent = size === null ? '?' : size;
    if (size === null) cell.className = 'unknown';
    row.addEventListener('click', () => selectModule(m));
  }
}

// The depth of the selected module's undo stack, as the server keeps it.
async function refreshUndo() {
  const m = ui.module;
  const r = await (await api('/api/undo')).json();
  const stack = r.stacks.find((s) => s.module === m.name && s.sensor === sensor());
  if (ui.module === m) showUndo(stack ? stack.depth : 0);
}

function selectModule(m) {
  ui.module = m;
  showFieldModule(m);
  showUndo(0);
  if (m.set !== null) refreshUndo().catch(() => {});
  showView();
  ui.bytes = ui.read = ui.snapshot = null;
  $('snapshot-info').textContent = '';
  ui.selected = -1;
  for (const row of $('modules').tBodies[0].rows)
    row.classList.toggle('selected', row.dataset.name === m.name);
  $('module-name').textContent = m.name;
  $('module-size').value = knownSize(m) || '';
  $('trailer').textContent = m.set === null ? '–' : m.set;
  $('read').disabled = m.get === null;
  $('set-status').textContent = '';
  $('set-status').dataset.status = '';
  if (m.get === null) {
    // A module that can only be written starts from zeros of the entered size.
    const size = knownSize(m);
    ui.bytes = size ? new Uint8Array(size) : null;
  }
  renderHex();
}

function moduleSize() {
  const size = Number($('module-size').value);
  if (!(size >= 1 && size <= ui.config.limits.get))
    throw new Error('enter the module\'s size in bytes (1 to ' + ui.config.limits.get + ')');
  if (!ui.module.size) {
    localStorage.setItem('size.' + ui.module.name, String(size));
    showModules();
    for (const row of $('modules').tBodies[0].rows)
      row.classList.toggle('selected', row.dataset.name === ui.module.name);
  }
  return size;
}

// The fields of a module with a schema, else (or on request) the hex view.
function showView() {
  const fields = byFields();
  $('fields').hidden = !fields;
  $('hex-view').hidden = fields;
  $('hex-options').hidden = fields;
  $('show-hex-label').hidden = fieldsUi.module === null;
}

async function readModule() {
  const m = ui.module;
  if (!m) throw new Error('pick a module first');
  if (byFields()) return readFields();
  const size = moduleSize();
  const res = await api('/api/module?name=' + encodeURIComponent(m.name) + '&len=' + size + '&sensor=' + sensor());
  ui.read = new Uint8Array(await res.arrayBuffer());
  ui.bytes = ui.read.slice();
  renderHex();
  if (res.headers.get('X-All-Zero') === '1')
    message(m.name + ': all ' + ui.read.length + ' bytes are zero: the driver gave no parameters (see the daemon\'s log)');
}

async function setModule() {
  const m = ui.module;
  if (byFields()) return setFields();
  if (!ui.bytes || m.set === null) return;
  if (ui.bytes.length > ui.config.limits.set)
    throw new Error('a set carries at most ' + ui.config.limits.set + ' bytes');
  const payload = ui.bytes.slice();
  if ($('fix-trailer').checked) payload[payload.length - 1] = m.set;
  const status = $('set-status');
  status.textContent = 'setting…';
  status.dataset.status = '';
  try {
    const res = await api('/api/module?name=' + encodeURIComponent(m.name) + '&sensor=' + sensor(),
      { method: 'POST', body: payload, headers: { 'Content-Type': 'application/octet-stream' } });
    const r = await res.json();
    status.dataset.status = String(r.status);
    status.textContent = 'status ' + r.status + ' (' + r.text + ')' +
      (r.status === 3 && payload[payload.length - 1] !== m.set
        ? ': the last byte is ' + payload[payload.length - 1] + ', not the dataMode ' + m.set : '');
    if (r.status === 2) {
      ui.bytes = payload;
      ui.read = payload.slice();
      renderHex();
      noteSet();
      showUndo(r.undo);
    }
  } catch (e) {
    status.dataset.status = 'error';
    status.textContent = 'not set: ' + e.message;
  }
}

// A set is about to change the picture: the frame shown now is the one before it.
function noteSet() {
  if (ui.frames.nv12 && !ui.frames.nv12.zero) ui.beforeSet = ui.frames.nv12;
  $('show-before').disabled = !ui.beforeSet;
  $('before-info').textContent = ui.beforeSet ? '(' + ui.beforeSet.time + ')' : '';
}

async function undoSet() {
  const m = ui.module;
  const r = await (await api('/api/undo?name=' + encodeURIComponent(m.name) + '&sensor=' + sensor(), { method: 'POST' })).json();
  noteSet();
  $('set-status').dataset.status = String(r.status);
  $('set-status').textContent = 'undone: the block before the last set is back (status ' + r.status + ')';
  await readModule();
  showUndo(r.undo);
}

function renderHex() {
  const view = $('hex');
  const have = ui.bytes !== null;
  $('snapshot').disabled = !have;
  if (!byFields()) $('set').disabled = !have || !ui.module || ui.module.set === null;
  $('save-module').disabled = !have;
  if (!have) {
    view.textContent = ui.module ? 'not read yet' : 'pick a module';
    renderDiff();
    return;
  }
  const b = ui.bytes;
  const parts = [];
  for (let row = 0; row < b.length; row += 16) {
    parts.push('<div><span class="off">' + row.toString(16).padStart(5, '0') + '</span>');
    for (let i = row; i < Math.min(row + 16, b.length); i++) {
      let cls = 'b';
      if (ui.read && ui.read[i] !== b[i]) cls += ' edited';
      else if (ui.snapshot && ui.snapshot[i] !== b[i]) cls += ' changed';
      if (i === ui.selected) cls += ' sel';
      if (i === b.length - 1) cls += ' trailer';
      parts.push('<span class="' + cls + '" data-offset="' + i + '">' + hex2(b[i]) + '</span>');
    }
    parts.push('</div>');
  }
  const scroll = view.scrollTop;
  view.innerHTML = parts.join('');
  view.scrollTop = scroll;
  renderDiff();
}

function renderDiff() {
  const out = $('diff');
  if (!ui.snapshot || !ui.bytes) {
    out.textContent = ui.snapshot ? '' : 'no snapshot';
    return;
  }
  const lines = [];
  const n = Math.max(ui.snapshot.length, ui.bytes.length);
  for (let i = 0; i < n; i++) {
    const a = ui.snapshot[i], b = ui.bytes[i];
    if (a !== b)
      lines.push(i.toString(16).padStart(5, '0') + ': ' + (a === undefined ? '--' : hex2(a)) + ' → ' + (b === undefined ? '--' : hex2(b)));
  }
  out.textContent = lines.length ? lines.length + ' byte(s) differ\n' + lines.slice(0, 500).join('\n') : 'no difference';
  out.style.whiteSpace = 'pre';
}

function selectByte(i) {
  if (!ui.bytes) return;
  ui.selected = Math.max(0, Math.min(ui.bytes.length - 1, i));
  ui.nibble = 0;
  renderHex();
}

function editKey(ev) {
  if (ui.selected < 0 || !ui.bytes) return;
  const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -16, ArrowDown: 16 };
  if (ev.key in moves) {
    selectByte(ui.selected + moves[ev.key]);
    ev.preventDefault();
    return;
  }
  if (!/^[0-9a-fA-F]$/.test(ev.key)) return;
  const digit = parseInt(ev.key, 16);
  const i = ui.selected;
  if (ui.nibble === 0) {
    ui.bytes[i] = (digit << 4) | (ui.bytes[i] & 0x0f);
    ui.nibble = 1;
    renderHex();
  } else {
    ui.bytes[i] = (ui.bytes[i] & 0xf0) | digit;
    ui.nibble = 0;
    selectByte(i + 1 < ui.bytes.length ? i + 1 : i);
  }
  ev.preventDefault();
}

// ---- frames ----

function clamp8(v) {
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Each 2x2 Bayer cell gives one colour to its four pixels (as tuning-cli's PNGs).
function drawRaw(canvas, bytes, offset, w, h, bits, bayer) {
  const img = new ImageData(w, h);
  const px = img.data;
  const shift = bits - 8;
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  const s = (x, y) => clamp8(view.getUint16(offset + (y * w + x) * 2, true) >> shift);
  const order = ['RGGB', 'BGGR', 'GRBG', 'GBRG'].indexOf(bayer);
  for (let y = 0; y < h; y += 2) {
    for (let x = 0; x < w; x += 2) {
      const c0 = s(x, y), c1 = s(x + 1, y), c2 = s(x, y + 1), c3 = s(x + 1, y + 1);
      let r, g, b;
      if (order === 0) { r = c0; g = (c1 + c2) >> 1; b = c3; }
      else if (order === 1) { b = c0; g = (c1 + c2) >> 1; r = c3; }
      else if (order === 2) { g = (c0 + c3) >> 1; r = c1; b = c2; }
      else { g = (c0 + c3) >> 1; b = c1; r = c2; }
      for (let dy = 0; dy < 2; dy++)
        for (let dx = 0; dx < 2; dx++) {
          const p = ((y + dy) * w + x + dx) * 4;
          px[p] = r; px[p + 1] = g; px[p + 2] = b; px[p + 3] = 255;
        }
    }
  }
  canvas.width = w;
  canvas.height = h;
  canvas.getContext('2d').putImageData(img, 0, 0);
}

// The R, G, B of samples Y, U, V into out[p..p+2]: BT.601 video range, the
// equations of tuning-cli's PNGs.
function nv12Rgb(out, p, Y, U, V) {
  const y = Y - 16, u = U - 128, v = V - 128;
  out[p] = clamp8((298 * y + 409 * v + 128) >> 8);
  out[p + 1] = clamp8((298 * y - 100 * u - 208 * v + 128) >> 8);
  out[p + 2] = clamp8((298 * y + 516 * u + 128) >> 8);
}

function drawNv12(canvas, bytes, w, h) {
  const img = new ImageData(w, h);
  const px = img.data;
  const luma = w * h;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const uv = luma + (y >> 1) * w + (x & ~1);
      const p = (y * w + x) * 4;
      nv12Rgb(px, p, bytes[y * w + x], bytes[uv], bytes[uv + 1]);
      px[p + 3] = 255;
    }
  }
  canvas.width = w;
  canvas.height = h;
  canvas.getContext('2d').putImageData(img, 0, 0);
}

// A frame of zeros is no picture: say why instead of drawing black.
function zeroFrame(kind, bytes) {
  for (let i = 0; i < bytes.length; i++) if (bytes[i]) return false;
  message(kind + ' frame: all ' + bytes.length + ' bytes are zero: the driver delivered no picture ' +
    '(no sensor streaming, or the capture failed: see the daemon\'s log); nothing drawn');
  return true;
}

function geometry(kind) {
  const w = Number($(kind + '-width').value), h = Number($(kind + '-height').value);
  if (!(w >= 2 && h >= 2 && w % 2 === 0 && h % 2 === 0))
    throw new Error(kind + ': width and height must be even numbers');
  return { w, h };
}

async function captureRaw() {
  const { w, h } = geometry('raw');
  const bits = Number($('raw-bits').value);
  if (!(bits >= 8 && bits <= 16)) throw new Error('raw: 8 to 16 bits per sample');
  const res = await api('/api/frame?kind=raw&width=' + w + '&height=' + h + '&sensor=' + sensor());
  const bytes = new Uint8Array(await res.arrayBuffer());
  const frames = Number(res.headers.get('X-Frames'));
  const frameBytes = Number(res.headers.get('X-Frame-Bytes'));
  ui.frames.raw = { bytes, name: 'frame-sensor' + sensor() + '.raw' };
  $('save-raw').disabled = false;
  if (zeroFrame('raw', bytes)) return;
  drawRaw($('raw0-canvas'), bytes, 0, w, h, bits, $('raw-bayer').value);
  $('raw1-figure').hidden = frames < 2;
  if (frames >= 2) drawRaw($('raw1-canvas'), bytes, frameBytes, w, h, bits, $('raw-bayer').value);
}

async function captureNv12() {
  const { w, h } = geometry('nv12');
  const started = performance.now();
  const res = await api('/api/frame?kind=nv12&width=' + w + '&height=' + h + '&sensor=' + sensor());
  const bytes = new Uint8Array(await res.arrayBuffer());
  const time = new Date().toLocaleTimeString([], { hour12: false });
  const zero = zeroFrame('NV12', bytes);
  ui.frames.nv12 = { bytes, name: 'frame-sensor' + sensor() + '.nv12', w, h, time, zero };
  $('save-nv12').disabled = false;
  $('nv12-info').textContent = time + ', ' + Math.round(performance.now() - started) + ' ms';
  if (!zero) showNv12();
}

// The last NV12 frame, or with "before the last set" ticked the one from before it.
function showNv12() {
  const before = $('show-before').checked && ui.beforeSet;
  const f = before ? ui.beforeSet : ui.frames.nv12;
  if (!f || f.zero) return;
  drawNv12($('nv12-canvas'), f.bytes, f.w, f.h);
  $('nv12-caption').textContent = before ? 'NV12 before the last set (' + f.time + ')' : 'NV12';
  $('nv12-canvas').dataset.shows = before ? 'before' : 'last';
}

// The preview asks for the next frame only after the last one is shown.
function schedulePreview() {
  clearTimeout(ui.previewTimer);
  if (!$('preview').checked) return;
  ui.previewTimer = setTimeout(async () => {
    await act(captureNv12);
    schedulePreview();
  }, Number($('preview-interval').value));
}

async function downloadIq() {
  const bytes = Number($('iq-bytes').value);
  const source = $('iq-source').value;
  const res = await api('/api/iq?source=' + source + '&bytes=' + bytes + '&sensor=' + sensor());
  saveBlob(new Uint8Array(await res.arrayBuffer()), 'iq-sensor' + sensor() + '-' + source + '.bin');
}

// ---- start ----

async function start() {
  watchState();
  ui.config = await (await api('/api/config')).json();
  ui.schema = await (await api('/api/schema')).json();
  const c = ui.config;
  $('board').textContent = c.board ? 'profile ' + c.board : 'no board profile: enter module sizes once';
  $('raw-width').value = c.raw.width;
  $('raw-height').value = c.raw.height;
  $('raw-bits').value = c.raw.bits;
  $('raw-bayer').value = c.raw.bayer;
  $('nv12-width').value = c.nv12.width;
  $('nv12-height').value = c.nv12.height;
  $('iq-bytes').value = c.iqBytes;
  $('iq-source').addEventListener('change', () => {
    $('iq-bytes').value = $('iq-source').value === 'tag' ? c.iqTagBytes : c.iqBytes;
  });
  showModules();
  renderHex();

  $('read').addEventListener('click', () => act(readModule));
  $('set').addEventListener('click', () => act(setModule));
  $('snapshot').addEventListener('click', () => {
    ui.snapshot = ui.bytes.slice();
    $('snapshot-info').textContent = '(' + ui.module.name + ', ' + new Date().toLocaleTimeString([], { hour12: false }) + ')';
    renderHex();
  });
  $('save-module').addEventListener('click', () => saveBlob(ui.bytes, ui.module.name + '.bin'));
  $('hex').addEventListener('click', (ev) => {
    const off = ev.target.dataset && ev.target.dataset.offset;
    if (off !== undefined) selectByte(Number(off));
    $('hex').focus();
  });
  $('hex').addEventListener('keydown', editKey);
  $('capture-raw').addEventListener('click', () => act(captureRaw));
  $('capture-nv12').addEventListener('click', () => act(captureNv12));
  $('save-raw').addEventListener('click', () => saveBlob(ui.frames.raw.bytes, ui.frames.raw.name));
  $('save-nv12').addEventListener('click', () => saveBlob(ui.frames.nv12.bytes, ui.frames.nv12.name));
  $('show-before').addEventListener('change', showNv12);
  $('undo').addEventListener('click', () => act(undoSet));
  $('show-hex').addEventListener('change', () => {
    showView();
    if (byFields()) renderFields();
    else renderHex();
  });
  // The undo stacks are kept per sensor: the one shown follows the picker.
  $('sensor').addEventListener('change', () => {
    if (ui.module && ui.module.set !== null) refreshUndo().catch(() => {});
  });
  $('preview').addEventListener('change', schedulePreview);
  $('preview-interval').addEventListener('change', schedulePreview);
  $('download-iq').addEventListener('click', () => act(downloadIq));
  $('version-refresh').addEventListener('click', () => act(async () => {
    $('version').textContent = String((await (await api('/api/version')).json()).version);
  }));
  document.body.dataset.ready = '1';
}

act(start);
