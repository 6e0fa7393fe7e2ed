// SPDX-License-Identifier: MIT
// The console's whole-board tuning file and the chart's typed corners.
//
// Download .tuning saves GET /api/tuning, every module as the tuning file
// that tuning-cli dump FILE.tuning writes. Upload .tuning sends the picked
// file to POST /api/tuning?dryRun=1, which checks it as restore does and
// answers what would change; Restore then sends it for real (all or
// nothing: on any failure the console puts every module back).
//
// The chart's corners x0, y0, x1, y1 are number inputs: typing one moves the
// corner, and a drag of the corners on the picture (measure.js) fills them in.
// Uses app.js's helpers ($, api, act, message, sensor, saveBlob, ui) and
// measure.js's measure and drawOverlay.
'use strict';

const tuning = {
  file: null, // { name, text } of the file picked, once its dry run has answered
};

function showTuning(status, text, changes) {
  const out = $('tuning-status');
  out.dataset.status = status;
  out.textContent = text;
  $('tuning-changes').textContent = changes ? changes.join('\n') : '';
}

async function downloadTuning() {
  showTuning('', 'reading every module…');
  const res = await api('/api/tuning?sensor=' + sensor());
  const text = await res.text();
  const name = (ui.config.board || 'board') + '.tuning';
  saveBlob(new TextEncoder().encode(text), name);
  const left = res.headers.get('X-Left-Out');
  showTuning('done', 'saved ' + name + ' (' + text.length + ' bytes)' +
    (left ? '; left out, every byte zero: ' + left : ''));
}

function tuningQuery(file, dryRun) {
  return '/api/tuning?sensor=' + sensor() + '&dryRun=' + (dryRun ? 1 : 0) +
    '&force=' + ($('tuning-force').checked ? 1 : 0) + '&name=' + encodeURIComponent(file.name);
}

// Sends the file; the answer, or null with the refusal shown.
async function sendTuning(file, dryRun) {
  try {
    return await (await api(tuningQuery(file, dryRun), {
      method: 'POST', body: file.text, headers: { 'Content-Type': 'text/plain' },
    })).json();
  } catch (e) {
    showTuning('error', (dryRun ? '' : 'not restored: ') + e.message, e.body && e.body.changes);
    return null;
  }
}

async function pickTuning() {
  tuning.file = null;
  $('tuning-restore').disabled = true;
  const picked = $('tuning-file').files[0];
  if (!picked) return;
  const limit = ui.config.limits.tuning;
  if (picked.size > limit) {
    showTuning('error', picked.name + ': ' + picked.size + ' bytes; a tuning file has at most ' + limit);
    return;
  }
  const file = { name: picked.name, text: await picked.text() };
  showTuning('', 'checking ' + file.name + '…');
  const r = await sendTuning(file, true);
  if (!r) return;
  tuning.file = file;
  $('tuning-restore').disabled = r.modules.length === 0;
  showTuning('', r.text + (r.modules.length ? ': Restore sets them' : ''), r.changes.concat(r.notes));
}

async function restoreTuning() {
  const file = tuning.file;
  if (!file) return;
  showTuning('', 'restoring ' + file.name + '…');
  $('tuning-restore').disabled = true;
  const r = await sendTuning(file, false);
  if (!r) return;
  showTuning('done', r.text, r.changes);
  noteSet();
  // The parameter panel shows the module as the board now has it.
  if (ui.module && r.modules.includes(ui.module.name)) {
    await refreshUndo().catch(() => {});
    if (ui.read || Object.keys(fieldsUi.read).length)
      await readModule().catch((e) => message(ui.module.name + ': not read again: ' + e.message));
  }
}

// ---- the chart's corners ----

const cornerIds = ['x0', 'y0', 'x1', 'y1'];

function showCorners(c) {
  for (const k of cornerIds) $('chart-' + k).value = c ? c[k] : '';
}

// Four typed corners that make a chart inside the frame move it; others are left as typed.
function typedCorners() {
  const f = measure.shown;
  const c = {};
  for (const k of cornerIds) c[k] = Number($('chart-' + k).value);
  const whole = cornerIds.every((k) => $('chart-' + k).value !== '' && Number.isInteger(c[k]));
  if (!f || !whole || c.x0 < 0 || c.y0 < 0 || c.x1 > f.w || c.y1 > f.h || c.x1 - c.x0 < 12 || c.y1 - c.y0 < 8) return;
  measure.chart = c;
  drawOverlay();
}

// measure.chart is set in many places of measure.js: the inputs follow each setting.
function followChart() {
  let chart = measure.chart;
  Object.defineProperty(measure, 'chart', {
    get: () => chart,
    set: (c) => { chart = c; showCorners(c); },
  });
  for (const k of cornerIds) $('chart-' + k).addEventListener('input', typedCorners);
}

function startTuning() {
  $('tuning-download').addEventListener('click', () => act(downloadTuning));
  $('tuning-file').addEventListener('change', () => act(pickTuning));
  $('tuning-force').addEventListener('change', () => act(pickTuning));
  $('tuning-restore').addEventListener('click', () => act(restoreTuning));
  followChart();
}

startTuning();
