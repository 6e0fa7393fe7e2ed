// SPDX-License-Identifier: MIT
// The console's Measure section: captures a frame that tuning-web holds for
// measuring (POST /api/measure/capture), shows it at a chosen zoom with a
// magnifier and a read-out of the pixel under the pointer, and shows the
// statistics tuning-web works out of the held frame (GET /api/measure/stats)
// over the whole frame or a region dragged on it: a table per channel and a
// histogram. The calibration steps (tuning-web's list: black level, white
// balance from a grey region or the chart's corners, lens shading, the colour
// matrix and the noise from the chart, the sRGB gamma curve) run on the held raw frame and show their
// result with an Apply that writes it into the modules; Apply all writes
// every step's result at once. Each apply is all or nothing (tuning-web puts
// the board back when a set fails). tuning-web holds this page's frames and
// results apart from other pages' (the X-Tuning-Page header of app.js's api).
// After an apply the chart is verified again: the verdict (pass or fail
// within the profile's bounds) and the figures before and after are shown. The verification
// compares the chart's patches in the held NV12 frame with their references
// (CIEDE2000 per patch) and marks them on the picture: each patch's measured
// area outlined in the colour of its error, and in its middle a square of
// its reference colour; or takes the frame as a flat field (each corner's
// brightness and colour against the centre's).
//
// It uses app.js's helpers ($, api, act, sensor, nv12Rgb, drawRaw, drawNv12)
// and the frame geometry of the Frames section.
'use strict';

const measure = {
  frames: {},        // kind -> { kind, bytes, w, h, bits, bayer, seq }
  shown: null,       // the frame on the canvas
  region: null,      // { x, y, w, h } in frame pixels
  chart: null,       // { x0, y0, x1, y1 }: the chart's corners, x1 and y1 just past it
  drag: null,        // { x, y } where a drag started
  stats: null,       // the last statistics answer
  captures: 0,       // frames captured so far; the stats table's data-frame names the one it is of
  statsAsked: 0,     // statistics requests so far: only the last one's answer is shown
  verified: null,    // the last verification answer, marked while its frame is shown
  lastVerify: null,  // the last verification answer, whatever is shown
  before: null,      // the verification's figures when the last apply was made
  after: null,       // ... and the first verification's after it
};

const histogramColours = {
  r: '#e53e3e', gr: '#38a169', gb: '#276749', b: '#3182ce',
  Y: '#4a5568', U: '#805ad5', V: '#d69e2e', R: '#e53e3e', G: '#38a169', B: '#3182ce',
};

function measurePick() {
  return document.querySelector('input[name="measure-pick"]:checked').value;
}

// ---- the picture ----

async function measureCapture() {
  await measureCaptureKind($('measure-kind').value);
}

async function measureCaptureKind(kind) {
  const { w, h } = geometry(kind);
  let q = 'kind=' + kind + '&width=' + w + '&height=' + h + '&sensor=' + sensor();
  const bits = Number($('raw-bits').value), bayer = $('raw-bayer').value;
  if (kind === 'raw') q += '&bits=' + bits + '&bayer=' + bayer;
  const res = await api('/api/measure/capture?' + q, { method: 'POST' });
  const bytes = new Uint8Array(await res.arrayBuffer());
  measure.frames[kind] = { kind, bytes, w, h, bits, bayer, seq: ++measure.captures };
  $('measure-kind').value = kind;
  showFrame(kind);
}

function showFrame(kind) {
  const f = measure.frames[kind];
  if (!f) return;
  const changed = !measure.shown || measure.shown.w !== f.w || measure.shown.h !== f.h;
  measure.shown = f;
  if (changed) measure.region = measure.chart = null;
  if (measure.verified && measure.verified.frame !== f) measure.verified = null;
  const canvas = $('measure-canvas');
  if (f.kind === 'raw') drawRaw(canvas, f.bytes, 0, f.w, f.h, f.bits, f.bayer);
  else drawNv12(canvas, f.bytes, f.w, f.h);
  const overlay = $('measure-overlay');
  overlay.width = f.w;
  overlay.height = f.h;
  $('measure-info').textContent = f.kind + ' ' + f.w + ' × ' + f.h + ', ' +
    new Date().toLocaleTimeString([], { hour12: false });
  applyZoom();
  drawOverlay();
  act(measureStats);
}

function applyZoom() {
  const f = measure.shown;
  const zoom = $('measure-zoom').value;
  const canvas = $('measure-canvas');
  const stack = $('measure-stack');
  if (zoom === 'fit' || !f) {
    stack.style.width = '100%';
    canvas.style.width = '100%';
  } else {
    stack.style.width = '';
    canvas.style.width = f.w * Number(zoom) + 'px';
  }
}

// The frame pixel under the pointer, kept inside the frame.
function pixelAt(ev) {
  const f = measure.shown;
  const r = $('measure-canvas').getBoundingClientRect();
  const clampTo = (v, n) => Math.max(0, Math.min(n - 1, Math.floor(v)));
  return {
    x: clampTo((ev.clientX - r.left) * f.w / r.width, f.w),
    y: clampTo((ev.clientY - r.top) * f.h / r.height, f.h),
  };
}

function boxOf(a, b) {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y),
    w: Math.abs(a.x - b.x) + 1, h: Math.abs(a.y - b.y) + 1 };
}

// The region, the chart with its 4 x 6 patches (the inner half of each, as
// the white balance takes the bottom row's greys) and a drag under way.
function drawOverlay(dragBox) {
  const f = measure.shown;
  const overlay = $('measure-overlay');
  const g = overlay.getContext('2d');
  g.clearRect(0, 0, overlay.width, overlay.height);
  if (!f) return;
  const scale = f.w / Math.max(1, $('measure-canvas').getBoundingClientRect().width);
  g.lineWidth = Math.max(1, 2 * scale);
  const box = (b, colour) => {
    g.strokeStyle = colour;
    g.strokeRect(b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1);
  };
  if (measure.region) box(measure.region, '#f6e05e');
  if (measure.chart) {
    const c = measure.chart;
    const cw = (c.x1 - c.x0) / 6, ch = (c.y1 - c.y0) / 4;
    box({ x: c.x0, y: c.y0, w: c.x1 - c.x0, h: c.y1 - c.y0 }, '#f6e05e');
    for (let row = 0; row < 4; row++)
      for (let col = 0; col < 6; col++)
        box({ x: c.x0 + (col + 0.25) * cw, y: c.y0 + (row + 0.25) * ch, w: cw / 2, h: ch / 2 },
          row === 3 ? '#f6e05e' : '#fff8');
  }
  const v = measure.verified;
  if (v && v.frame === f) {
    v.patches.forEach((p) => {
      const [x, y, w, h] = p.area;
      box({ x, y, w, h }, p.de2000 < 3 ? '#48bb78' : p.de2000 < 6 ? '#ecc94b' : '#f56565');
      const s = Math.max(2, Math.round(Math.min(w, h) / 3));
      g.fillStyle = 'rgb(' + p.referenceSrgb.join(',') + ')';
      g.fillRect(Math.round(x + (w - s) / 2), Math.round(y + (h - s) / 2), s, s);
    });
  }
  if (dragBox) box(dragBox, '#63b3ed');
}

function channelOfSite(f, x, y) {
  const site = f.bayer[(y & 1) * 2 + (x & 1)];
  if (site !== 'G') return site.toLowerCase();
  return f.bayer.substr((y & 1) * 2, 2).includes('R') ? 'gr' : 'gb';
}

function readOut(f, x, y) {
  if (f.kind === 'raw') {
    const view = new DataView(f.bytes.buffer, f.bytes.byteOffset);
    const at = (px, py) => view.getUint16((py * f.w + px) * 2, true);
    const cx = x & ~1, cy = y & ~1;
    const cell = [[cx, cy], [cx + 1, cy], [cx, cy + 1], [cx + 1, cy + 1]]
      .map(([px, py]) => channelOfSite(f, px, py) + ' ' + at(px, py)).join(' ');
    return channelOfSite(f, x, y) + ' ' + at(x, y) + ' (cell ' + cell + ')';
  }
  const Y = f.bytes[y * f.w + x];
  const uv = f.w * f.h + (y >> 1) * f.w + (x & ~1);
  const U = f.bytes[uv], V = f.bytes[uv + 1];
  const rgb = [0, 0, 0];
  nv12Rgb(rgb, 0, Y, U, V);
  return 'Y ' + Y + ' U ' + U + ' V ' + V + ' (R ' + rgb[0] + ' G ' + rgb[1] + ' B ' + rgb[2] + ')';
}

function drawLoupe(p) {
  const loupe = $('measure-loupe');
  const g = loupe.getContext('2d');
  const span = 15, cell = loupe.width / span;
  g.imageSmoothingEnabled = false;
  g.fillStyle = '#222';
  g.fillRect(0, 0, loupe.width, loupe.height);
  g.drawImage($('measure-canvas'), p.x - 7, p.y - 7, span, span, 0, 0, loupe.width, loupe.height);
  g.strokeStyle = '#f6e05e';
  g.lineWidth = 1;
  g.strokeRect(7 * cell + 0.5, 7 * cell + 0.5, cell - 1, cell - 1);
}

function pointerMove(ev) {
  const f = measure.shown;
  if (!f) return;
  const p = pixelAt(ev);
  const out = $('measure-pixel');
  out.textContent = 'x ' + p.x + ', y ' + p.y + ': ' + readOut(f, p.x, p.y);
  out.dataset.x = p.x;
  out.dataset.y = p.y;
  drawLoupe(p);
  if (measure.drag) drawOverlay(boxOf(measure.drag, p));
}

function pointerDown(ev) {
  if (!measure.shown || ev.button !== 0) return;
  measure.drag = pixelAt(ev);
  $('measure-canvas').setPointerCapture(ev.pointerId);
  ev.preventDefault();
}

function pointerUp(ev) {
  if (!measure.drag) return;
  const b = boxOf(measure.drag, pixelAt(ev));
  measure.drag = null;
  if (measurePick() === 'chart') {
    if (b.w >= 12 && b.h >= 8) measure.chart = { x0: b.x, y0: b.y, x1: b.x + b.w, y1: b.y + b.h };
  } else {
    measure.region = b.w > 1 || b.h > 1 ? b : null;
    act(measureStats);
  }
  drawOverlay();
}

// ---- statistics ----

async function measureStats() {
  const f = measure.shown;
  if (!f) return;
  const r = measure.region;
  let q = 'kind=' + f.kind + '&bins=' + $('measure-bins').value;
  if (r) q += '&roi=' + [r.x, r.y, r.w, r.h].join(',');
  const ticket = ++measure.statsAsked;
  const s = await (await api('/api/measure/stats?' + q)).json();
  if (ticket !== measure.statsAsked) return;
  measure.stats = s;
  $('measure-stats').dataset.frame = String(f.seq);
  const [x, y, w, h] = s.region;
  $('measure-region').textContent = r ? 'region ' + x + ',' + y + ' ' + w + ' × ' + h
    : 'whole frame (drag on the picture for a region)';
  const body = $('measure-stats').tBodies[0];
  body.textContent = '';
  const fixed = (v, n) => v.toFixed(n);
  for (const c of s.channels) {
    const row = body.insertRow();
    row.dataset.channel = c.name;
    const cells = [
      [c.name, null], [fixed(c.mean, 2), c.mean], [fixed(c.stddev, 2), c.stddev],
      [String(c.min), c.min], [String(c.max), c.max],
      [fixed(100 * c.zeroShare, 2) + ' %', c.zeroShare], [fixed(100 * c.fullShare, 2) + ' %', c.fullShare],
    ];
    for (const [text, value] of cells) {
      const cell = row.insertCell();
      cell.textContent = text;
      if (value !== null) cell.dataset.value = String(value);
    }
    row.cells[0].style.color = histogramColours[c.name] || '';
  }
  drawHistogram();
}

function drawHistogram() {
  const s = measure.stats;
  const canvas = $('measure-histogram');
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  if (!s) return;
  const log = $('measure-log').checked;
  const scaled = (n) => (log ? Math.log1p(n) : n);
  let top = 1;
  for (const c of s.channels) for (const n of c.histogram) top = Math.max(top, scaled(n));
  const h = canvas.height - 14;
  s.channels.forEach((c, i) => {
    const bins = c.histogram.length;
    if (!bins) return;
    g.strokeStyle = histogramColours[c.name] || '#000';
    g.lineWidth = 1.5;
    g.beginPath();
    c.histogram.forEach((n, b) => {
      const x = (b + 0.5) * canvas.width / bins, y = h - scaled(n) / top * (h - 2);
      if (b) g.lineTo(x, y); else g.moveTo(x, y);
    });
    g.stroke();
    g.fillStyle = g.strokeStyle;
    g.font = '11px system-ui, sans-serif';
    g.fillText(c.name, 6 + 28 * i, canvas.height - 2);
  });
  const full = s.channels.length ? s.channels[0].fullScale : 0;
  g.fillStyle = '#718096';
  g.textAlign = 'right';
  g.fillText('0 … ' + full, canvas.width - 4, canvas.height - 2);
  g.textAlign = 'left';
}

// ---- calibrations ----

// The steps come from tuning-web (GET /api/measure/steps): each says the raw
// frame it takes ("none": the step needs none) and what else it needs (the
// chart's corners, grey areas, the black level), from which the request is made.
async function calibrate(desc) {
  const step = desc.name, needs = desc.needs;
  if (!measure.frames.raw && desc.frame !== 'none') throw new Error('capture a raw frame first (a dark one for the black level, the chart for white balance and the colour matrix, a flat field for lens shading)');
  let q = 'step=' + encodeURIComponent(step);
  if (needs.includes('chart')) {
    const c = measure.chart; // without corners tuning-web finds the chart in the frame
    if (c) q += '&chart=' + [c.x0, c.y0, c.x1, c.y1].join(',');
  }
  if (needs.includes('greys')) {
    const c = measure.chart, r = measure.region;
    if (measurePick() === 'chart' && c) q += '&chart=' + [c.x0, c.y0, c.x1, c.y1].join(',');
    else if (r) q += '&roi=' + [r.x, r.y, r.w, r.h].join(',');
    // else neither: tuning-web takes the greys of the chart it finds
  }
  const black = $('calib-black').value.trim();
  if (black && needs.includes('black')) q += '&black=' + encodeURIComponent(black);
  if (desc.frame === 'none') q += '&sensor=' + sensor(); // the other steps are for their frame's sensor
  if (step === 'ccm') q += '&reference=' + $('calib-reference').value;
  const status = $('calib-' + step + '-status');
  status.textContent = 'working…';
  status.dataset.status = '';
  try {
    const r = await (await api('/api/measure/calibrate?' + q, { method: 'POST' })).json();
    const text = $('calib-' + step + '-text');
    text.textContent = r.text.trim();
    text.dataset.values = JSON.stringify(r.values);
    if (desc.sets.length) {
      $('calib-' + step + '-apply').disabled = false;
      $('calib-all-apply').disabled = false;
    }
    status.textContent = desc.sets.length ? 'not applied' : 'measured';
  } catch (e) {
    status.textContent = e.message;
    status.dataset.status = 'error';
  }
}

// An apply is all or nothing: a 502 says which set failed and that tuning-web
// put every block back ("board": "as it was"), or which it could not.
async function applyStep(step) {
  const status = $('calib-' + step + '-status');
  status.textContent = 'applying…';
  status.dataset.status = '';
  const before = measure.lastVerify;
  let r;
  try {
    r = await (await api('/api/measure/apply?step=' + step, { method: 'POST' })).json();
  } catch (e) {
    const back = e.body && e.body.board;
    status.dataset.status = back && back !== 'as it was' ? 'warning' : 'error';
    status.textContent = 'not applied: ' + e.message;
    await showApplied(e.body && e.body.modules).catch(() => {});
    return;
  }
  status.dataset.status = 'applied';
  status.textContent = r.modules.map((m) => m.module + ': status ' + m.status + ' (' + m.text + ')').join(', ') +
    ', read back as set';
  await showApplied(r.modules);
  // The chart verified again, to show the figures before and after the apply.
  if (before && measure.chart) {
    measure.before = before;
    measure.after = null;
    showCompare();
    await measureCaptureKind('nv12').then(verifyChart).catch((e) => message('not verified again: ' + e.message));
  }
}

// The parameter panel shows the module as the board now has it.
async function showApplied(modules) {
  const shown = ui.module && (modules || []).some((m) => m.module === ui.module.name);
  if (shown) await refreshUndo().catch(() => {});
  if (shown && (ui.read || Object.keys(fieldsUi.read).length))
    await readModule().catch((e) => message(ui.module.name + ': not read again: ' + e.message));
}

function showCompare() {
  const out = $('verify-compare');
  const text = (v) => 'mean ' + v.mean_de2000.toFixed(2) + ', max ' + v.max_de2000.toFixed(2) +
    ', grey chroma max ' + v.max_grey_chroma.toFixed(2) + ' (' + (v.pass ? 'pass' : 'fail') + ')';
  const b = measure.before, a = measure.after;
  out.textContent = b ? 'before the last apply: ' + text(b) + (a ? '; after: ' + text(a) : '; after: not verified yet') : '';
  out.dataset.before = b ? String(b.mean_de2000) : '';
  out.dataset.after = a ? String(a.mean_de2000) : '';
}

// ---- verification ----

async function verifyChart() {
  const f = measure.frames.nv12, c = measure.chart;
  if (!f) throw new Error('capture an NV12 frame of the chart first');
  // Without corners the server finds the chart, as 'tuning-cli verify' does.
  // The limit comes from the held raw frame of the chart, when there is one.
  const q = '?reference=' + $('calib-reference').value + (c ? '&chart=' + [c.x0, c.y0, c.x1, c.y1].join(',') : '');
  const r = await (await api('/api/measure/verify' + q, { method: 'POST' })).json();
  if (!c && r.chart) measure.chart = { x0: r.chart[0], y0: r.chart[1], x1: r.chart[2], y1: r.chart[3] };
  r.frame = f;
  measure.verified = measure.lastVerify = r;
  if (measure.shown !== f) {
    $('measure-kind').value = 'nv12';
    showFrame('nv12');
  }
  const summary = $('verify-summary');
  summary.textContent = 'ΔE00 mean ' + r.mean_de2000.toFixed(2) + ', max ' + r.max_de2000.toFixed(2) +
    '; grey chroma mean ' + r.mean_grey_chroma.toFixed(2) + ', max ' + r.max_grey_chroma.toFixed(2);
  summary.dataset.mean = String(r.mean_de2000);
  summary.dataset.max = String(r.max_de2000);
  $('verify-reference').textContent = 'references: ' + (r.reference === 'published' ? "the chart's published sRGB values" : "the chart's measured spectra under D65") + ';';
  $('verify-reference').dataset.reference = r.reference;
  const limit = $('verify-limit');
  limit.textContent = r.limitText.trim();
  limit.dataset.mean = r.limit ? String(r.limit.least_squares.mean) : '';
  limit.dataset.gap = r.limit ? String(r.limit.gap_mean) : '';
  const verdict = $('verify-verdict');
  verdict.textContent = r.verdict;
  verdict.dataset.pass = r.pass ? '1' : '0';
  if (measure.before && !measure.after) {
    measure.after = r;
    showCompare();
  }
  const body = $('verify-table').tBodies[0];
  body.textContent = '';
  const swatch = (rgb) => {
    const span = document.createElement('span');
    span.className = 'swatch';
    span.style.background = 'rgb(' + rgb.map((v) => Math.round(Math.max(0, Math.min(255, v)))).join(',') + ')';
    return span;
  };
  for (const p of r.patches) {
    const row = body.insertRow();
    row.dataset.patch = String(p.patch);
    row.className = p.de2000 < 6 ? '' : 'poor';
    row.insertCell().textContent = String(p.patch);
    row.insertCell().textContent = p.name;
    for (const rgb of [p.srgb, p.referenceSrgb]) {
      const cell = row.insertCell();
      cell.append(swatch(rgb), rgb.map((v) => Math.round(v)).join(' '));
    }
    const de = row.insertCell();
    de.textContent = p.de2000.toFixed(2);
    de.dataset.value = String(p.de2000);
  }
  drawOverlay();
}

async function verifyFlat() {
  if (!measure.frames.nv12) throw new Error('capture an NV12 frame of a flat field first');
  const r = await (await api('/api/measure/verify?flat=1', { method: 'POST' })).json();
  const out = $('verify-flat');
  out.textContent = 'corner / centre: ' + r.cornerRatio.map((v) => v.toFixed(3)).join(' ') +
    ' (min ' + r.minRatio.toFixed(3) + '); colour shift max ' + r.maxColourShift.toFixed(2);
  out.dataset.minRatio = String(r.minRatio);
}

// ---- start ----

// One row of the calibration table per step: its button, what it takes, its
// result, its Apply (none for a step that measures only) and its status.
async function calibrationRows() {
  const { steps } = await (await api('/api/measure/steps')).json();
  const all = $('calib-all-apply').closest('tr');
  for (const desc of steps) {
    const row = document.createElement('tr');
    const cell = (child) => {
      const td = document.createElement('td');
      if (child) td.append(child);
      row.append(td);
      return td;
    };
    const run = document.createElement('button');
    run.id = 'calib-' + desc.name + '-run';
    run.textContent = desc.title;
    cell(run);
    cell(document.createTextNode(desc.hint));
    const text = document.createElement('div');
    text.id = 'calib-' + desc.name + '-text';
    text.className = 'calib-text';
    cell(text);
    const apply = document.createElement('button');
    apply.id = 'calib-' + desc.name + '-apply';
    apply.textContent = 'Apply';
    apply.disabled = true;
    cell(desc.sets.length ? apply : null);
    cell(null).id = 'calib-' + desc.name + '-status';
    row.lastChild.className = 'calib-status';
    all.before(row);
    run.addEventListener('click', () => act(() => calibrate(desc)));
    apply.addEventListener('click', () => act(() => applyStep(desc.name)));
  }
}

async function startMeasure() {
  $('measure-capture').addEventListener('click', () => act(measureCapture));
  $('measure-kind').addEventListener('change', () => showFrame($('measure-kind').value));
  $('measure-zoom').addEventListener('change', () => { applyZoom(); drawOverlay(); });
  $('measure-bins').addEventListener('change', () => act(measureStats));
  $('measure-log').addEventListener('change', drawHistogram);
  $('measure-clear').addEventListener('click', () => {
    measure.region = measure.chart = null;
    drawOverlay();
    act(measureStats);
  });
  const canvas = $('measure-canvas');
  canvas.addEventListener('pointermove', pointerMove);
  canvas.addEventListener('pointerdown', pointerDown);
  canvas.addEventListener('pointerup', pointerUp);
  $('verify-run').addEventListener('click', () => act(verifyChart));
  $('verify-flat-run').addEventListener('click', () => act(verifyFlat));
  try {
    await calibrationRows();
  } catch (e) {
    message('no calibration steps: ' + e.message);
  }
  $('calib-all-apply').addEventListener('click', () => act(() => applyStep('all')));
  document.body.dataset.measureReady = '1';
}

startMeasure();
