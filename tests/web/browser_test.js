// SPDX-License-Identifier: MIT
// The tuning console in a real browser: headless Chromium (Debian's), driven
// through puppeteer-core, against tuning-web and the daemon on the simulated
// board, which web-browser-test runs and answers "@@" requests for (see
// browser_harness.cpp). Exits 0 when every check holds, 1 on the first that
// does not, 77 (skipped) when puppeteer-core or Chromium is missing.
'use strict';

const http = require('http');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { board, check, run, pageUrl, shots } = require(path.join(__dirname, 'browser_session.js'));

const origin = new URL(pageUrl).origin;
const token = new URL(pageUrl).searchParams.get('token');

let progress = { step: 'start' }; // where the test is: run() names it when a check fails

function request(method, pathAndQuery, headers, body) {
  return new Promise((resolve, reject) => {
    const u = new URL(pathAndQuery, origin);
    const req = http.request({ host: u.hostname, port: u.port, path: u.pathname + u.search, method, headers },
      (res) => {
        let text = '';
        res.on('data', (d) => { text += d; });
        res.on('end', () => resolve({ status: res.statusCode, text }));
      });
    req.on('error', reject);
    req.end(body);
  });
}

async function refusals() {
  const host = new URL(origin).host;
  const awb = '/api/module?name=awb&sensor=0';
  const payload = Buffer.alloc(1024, 21);
  const cases = [
    ['page without token', 'GET', '/', { Host: host }],
    ['page with a wrong token', 'GET', '/?token=' + '0'.repeat(32), { Host: host }],
    ['set without token', 'POST', awb, { Host: host }],
    ['set with a wrong token', 'POST', awb, { Host: host, 'X-Tuning-Token': token.replace(/.$/, (c) => (c === '0' ? '1' : '0')) }],
    ['set under a rebound name', 'POST', awb, { Host: 'tuning.example.com:' + new URL(origin).port, 'X-Tuning-Token': token }],
    ['set from another origin', 'POST', awb, { Host: host, Origin: 'http://evil.example', 'X-Tuning-Token': token }],
    ['cross-site set', 'POST', awb, { Host: host, 'Sec-Fetch-Site': 'cross-site', 'X-Tuning-Token': token }],
  ];
  for (const [what, method, p, headers] of cases) {
    const r = await request(method, p, Object.assign({ 'Content-Length': payload.length }, headers), method === 'POST' ? payload : undefined);
    check(r.status === 403, what + ': status ' + r.status + ', not 403');
  }
  check((await board('last-write 22')) === 'none', 'a refused set reached the driver');
}

async function pixels(page, canvasId, points) {
  return page.evaluate((id, pts) => {
    const ctx = document.getElementById(id).getContext('2d');
    return pts.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3)));
  }, canvasId, points);
}

async function samePicture(page, canvasId, kind, points) {
  const want = (await board('expect ' + kind + ' ' + points.map((p) => p.join(',')).join(' '))).split(' ').map(Number);
  const got = await pixels(page, canvasId, points);
  points.forEach((p, i) => {
    const w = want.slice(3 * i, 3 * i + 3);
    check(got[i].every((v, c) => Math.abs(v - w[c]) <= 1),
      kind + ' pixel ' + p + ' is ' + got[i] + ', the simulated pattern gives ' + w);
  });
}

async function waitText(page, selector, re, timeout = 10000) {
  await page.waitForFunction((s, r) => {
    const e = document.querySelector(s);
    return e && new RegExp(r).test(e.textContent);
  }, { timeout }, selector, re.source);
}

// ---- the field editors ----

const refusalsAsked = {}; // status -> error responses a step provokes

async function store(parId) {
  return Buffer.from((await board('store ' + parId)).split(' ')[1], 'hex');
}

async function readFieldsOf(page, name) {
  await page.click('#modules tr[data-name="' + name + '"]');
  if (await page.$eval('#show-hex', (e) => e.checked)) await page.click('#show-hex');
  check(await page.$eval('#hex-view', (e) => e.hidden), name + ': the hex view is shown, not the fields');
  await page.click('#read');
  await page.waitForSelector('#fields .field', { timeout: 10000 });
}

async function schemaField(page, module, name) {
  return page.evaluate((m, n) => schemaOf(m).fields.find((f) => f.name === n), module, name);
}

async function typeValue(page, selector, value) {
  await page.$eval(selector, (e, v) => {
    e.value = v;
    e.dispatchEvent(new Event('input'));
  }, String(value));
}

// Clicks Set and waits for the daemon's status 2 and the read back.
async function setFieldsAndWait(page) {
  await page.$eval('#set-status', (e) => { e.dataset.status = ''; e.textContent = ''; });
  await page.click('#set');
  await page.waitForSelector('#set-status[data-status="2"]', { timeout: 10000 });
  await page.waitForFunction(() => !document.querySelector('#fields .field.edited'), { timeout: 10000 });
}

async function shoot(page, name) {
  if (!shots) return;
  fs.mkdirSync(path.join(shots, 'img'), { recursive: true });
  // The panel down to the end of its fields' content, not the rest of its box.
  const clip = await page.evaluate(() => {
    const panel = document.getElementById('module-panel').getBoundingClientRect();
    const last = document.querySelector('#fields > .field:last-child').getBoundingClientRect();
    return { x: panel.x, y: panel.y, width: panel.width, height: Math.min(panel.height, last.bottom - panel.y + 8) };
  });
  await page.screenshot({ path: path.join(shots, 'img', name), clip });
}

async function fieldEditors(page) {
  progress.step = 'fields: a value by name';
  await readFieldsOf(page, 'awb');
  const gain = await schemaField(page, 'awb', 'gain');
  check(gain.offset === 4 && gain.q === 10, 'awb gain in the schema: ' + JSON.stringify(gain));
  await typeValue(page, '#fields .field[data-field="gain"] input[data-index="0"]', 1.25);
  check(await page.$eval('#fields .field[data-field="gain"]', (e) => e.classList.contains('edited')), 'an edited field is not marked');
  await setFieldsAndWait(page);
  let awb = await store(22);
  check(awb.readUInt16LE(gain.offset) === 1280, 'gain.r in the store is ' + awb.readUInt16LE(gain.offset) + ', not 1.25 in Q10');
  check(awb[awb.length - 1] === 21, 'the trailer byte of a set by name is ' + awb[awb.length - 1]);
  const said = await page.$eval('#set-status', (e) => e.textContent);
  check(/gain\.r: [0-9.]+ -> 1\.25/.test(said), 'the change is not shown: "' + said + '"');

  progress.step = 'fields: before and after';
  check(!(await page.$eval('#show-before', (e) => e.disabled)), 'no frame from before the set');
  await page.click('#show-before');
  check(await page.$eval('#nv12-canvas', (e) => e.dataset.shows) === 'before', 'the frame before the set is not shown');
  await page.click('#show-before');
  check(await page.$eval('#nv12-canvas', (e) => e.dataset.shows) === 'last', 'the last frame is not shown again');

  progress.step = 'fields: matrix';
  await readFieldsOf(page, 'ccm');
  const matrix = await schemaField(page, 'ccm', 'matrix');
  await typeValue(page, '#fields .field[data-field="matrix"] input[data-index="0"]', 1.5);
  const sums = await page.$$eval('#fields .field[data-field="matrix"] td.sum', (cells) => cells.map((c) => c.textContent));
  check(sums.join(' ') === '1.5 1 1', 'row sums ' + sums);
  await shoot(page, 'web-fields-matrix.png');
  await setFieldsAndWait(page);
  check((await store(8)).readInt16LE(matrix.offset) === 1536, 'matrix[0][0] did not reach the store');

  progress.step = 'fields: accepted, read back otherwise';
  // The set reaches the board, but its answer comes back as the console's
  // 502 for a read back that differs: the page still shows the new undo
  // depth and values, with the error as a warning.
  const forward = async (req) => {
    if (req.method() !== 'POST' || !/\/api\/fields\?/.test(req.url())) return req.continue();
    const u = new URL(req.url());
    const body = req.postData();
    const headers = Object.assign({}, req.headers(), { 'content-length': Buffer.byteLength(body) });
    const r = await request('POST', u.pathname + u.search, headers, body);
    const answer = JSON.parse(r.text);
    answer.error = 'ccm read back is not what was set: matrix[0][1]';
    await req.respond({ status: 502, contentType: 'application/json', body: JSON.stringify(answer) });
  };
  const depthBefore = await page.evaluate(() => ui.undoDepth);
  await page.setRequestInterception(true);
  page.on('request', forward);
  refusalsAsked[502] = 1;
  await typeValue(page, '#fields .field[data-field="matrix"] input[data-index="1"]', 0.5);
  await page.click('#set');
  await page.waitForSelector('#set-status[data-status="warning"]', { timeout: 10000 });
  page.off('request', forward);
  await page.setRequestInterception(false);
  await page.waitForFunction(() => !document.querySelector('#fields .field.edited'), { timeout: 10000 });
  const warned = await page.$eval('#set-status', (e) => e.textContent);
  check(/status 2 .*; but ccm read back is not what was set/.test(warned), 'an accepted set read back otherwise says "' + warned + '"');
  check(await page.evaluate(() => ui.undoDepth) === depthBefore + 1, 'the undo depth did not grow with an accepted set');
  check((await store(8)).readInt16LE(matrix.offset + 2) === 512, 'matrix[0][1] did not reach the store');
  check(await page.evaluate(() => fieldsUi.read.matrix[1]) === 0.5, 'the values were not read again');

  progress.step = 'fields: curve';
  await readFieldsOf(page, 'gamma');
  const curve = await schemaField(page, 'gamma', 'curve');
  const gammaBefore = await store(9);
  const box = await (await page.$('#fields canvas.curve')).boundingBox();
  // A display curve drawn end to end: output = input^(1/2.2).
  const along = (t) => [box.x + box.width * t, box.y + box.height * (1 - Math.pow(t, 1 / 2.2))];
  await page.mouse.move(...along(0.005));
  await page.mouse.down();
  for (let k = 1; k <= 40; k++) await page.mouse.move(...along(0.005 + 0.99 * (k / 40)));
  await page.mouse.up();
  await setFieldsAndWait(page);
  const shown = await page.evaluate(() => fieldsUi.read.curve);
  const gamma = await store(9);
  const stored = Array.from({ length: shown.length }, (_, i) => gamma.readUInt16LE(curve.offset + 2 * i));
  check(stored.every((v, i) => v === shown[i]), 'the curve in the store differs from the page\'s');
  const moved = stored.filter((v, i) => v !== gammaBefore.readUInt16LE(curve.offset + 2 * i)).length;
  check(moved > 100, 'a drag over half the curve moved ' + moved + ' points');

  progress.step = 'fields: undo per sensor';
  // The stacks are the sensor's: the one shown follows the picker.
  const depth0 = await page.evaluate(() => ui.undoDepth);
  check(depth0 > 0, 'no undo after the curve was set');
  await page.select('#sensor', '1');
  await page.waitForFunction(() => ui.undoDepth === 0, { timeout: 10000 }).catch(() => {});
  check(await page.$eval('#undo', (e) => e.disabled), 'sensor 1 shows the undo of sensor 0');
  await page.select('#sensor', '0');
  await page.waitForFunction((d) => ui.undoDepth === d, { timeout: 10000 }, depth0).catch(() => {});
  check(await page.evaluate(() => ui.undoDepth) === depth0, 'back on sensor 0 the undo depth is ' + await page.evaluate(() => ui.undoDepth));

  progress.step = 'fields: undo';
  await page.click('#undo');
  await waitText(page, '#set-status', /undone/);
  const undone = await store(9);
  check(undone.subarray(0, undone.length - 1).equals(gammaBefore.subarray(0, gammaBefore.length - 1)), 'undo did not bring the curve back');

  progress.step = 'fields: grid';
  // A shading gain that grows towards the corners, as a lens needs.
  const shading = Buffer.alloc(4 * 15 * 17 * 2);
  for (let c = 0; c < 4; c++)
    for (let r = 0; r < 15; r++)
      for (let k = 0; k < 17; k++) {
        const d2 = ((k - 8) / 8) ** 2 + ((r - 7) / 7) ** 2;
        shading.writeUInt16LE(Math.round(1024 * (1 + (0.5 + 0.1 * c) * d2 / 2)), ((c * 15 + r) * 17 + k) * 2);
      }
  await board('poke 2 0 ' + shading.toString('hex'));
  await readFieldsOf(page, 'lsc');
  const lsc = await schemaField(page, 'lsc', 'gain');
  const cell = await (await page.$('#fields .heatmaps canvas[data-channel="1"]')).boundingBox();
  const px = cell.width / lsc.dims[2];
  await page.mouse.click(cell.x + 3.5 * px, cell.y + 2.5 * px); // column 3, row 2
  await typeValue(page, '#fields .field[data-field="gain"] .readout input', 2);
  await shoot(page, 'web-fields-grid.png');
  await setFieldsAndWait(page);
  const at = lsc.offset + ((1 * lsc.dims[1] + 2) * lsc.dims[2] + 3) * 2;
  check((await store(2)).readUInt16LE(at) === 2048, 'the grid cell did not reach the store');

  progress.step = 'fields: wrong size';
  await page.click('#modules tr[data-name="gamma"]');
  check(await page.$eval('#snapshot-info', (e) => e.textContent) === '', 'the snapshot of another module is still named');
  await page.click('#show-hex');
  await page.$eval('#module-size', (e) => { e.value = '100'; });
  await page.click('#read');
  await page.waitForSelector('#hex .b[data-offset="99"]');
  const gammaNow = await store(9);
  refusalsAsked[400] = 1;
  await page.click('#set');
  await page.waitForSelector('#set-status[data-status="error"]', { timeout: 10000 });
  const refusal = await page.$eval('#set-status', (e) => e.textContent);
  check(/payload has 100 bytes; gamma has 2052/.test(refusal), 'a wrong-size set says "' + refusal + '"');
  check((await store(9)).equals(gammaNow), 'a wrong-size set reached the driver');
}

// ---- the whole board as a tuning file ----

// The file a click on selector downloads into dir, once it is whole.
async function downloaded(page, selector, dir) {
  const cdp = await page.target().createCDPSession();
  await cdp.send('Page.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
  await page.click(selector);
  const until = Date.now() + 15000;
  for (;;) {
    const names = fs.readdirSync(dir).filter((n) => n.endsWith('.tuning'));
    if (names.length) return path.join(dir, names[0]);
    check(Date.now() < until, 'no tuning file was downloaded into ' + dir);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function wholeBoard(page) {
  progress.step = 'tuning file: download';
  await readFieldsOf(page, 'awb');
  const gain = await schemaField(page, 'awb', 'gain');
  const saved = (await store(22)).readUInt16LE(gain.offset);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tuning-web-'));
  try {
    const file = await downloaded(page, '#tuning-download', dir);
    const text = fs.readFileSync(file, 'utf8');
    check(/^tuning-file 1$/m.test(text) && /^module awb 1024$/m.test(text), 'the download is no tuning file: ' + text.slice(0, 200));
    await waitText(page, '#tuning-status', /^saved board-sim\.tuning/);

    progress.step = 'tuning file: a field changed, the upload\'s dry run';
    await typeValue(page, '#fields .field[data-field="gain"] input[data-index="0"]', 1.75);
    await setFieldsAndWait(page);
    check((await store(22)).readUInt16LE(gain.offset) === 1792, 'gain.r 1.75 did not reach the store');
    await (await page.$('#tuning-file')).uploadFile(file);
    await page.waitForSelector('#tuning-restore:not([disabled])', { timeout: 10000 });
    const changes = await page.$eval('#tuning-changes', (e) => e.textContent);
    const was = saved / 1024;
    check(changes === 'awb gain.r: 1.75 -> ' + was, 'the dry run shows "' + changes + '"');
    check((await store(22)).readUInt16LE(gain.offset) === 1792, 'the dry run set gain.r');

    progress.step = 'tuning file: restore';
    await page.click('#tuning-restore');
    await page.waitForSelector('#tuning-status[data-status="done"]', { timeout: 10000 });
    check(/1 module restored from board-sim\.tuning/.test(await page.$eval('#tuning-status', (e) => e.textContent)),
      'the restore says "' + await page.$eval('#tuning-status', (e) => e.textContent) + '"');
    check((await store(22)).readUInt16LE(gain.offset) === saved, 'gain.r is not back in the store');
    await page.waitForFunction((v) => fieldsUi.read.gain[0] === v, { timeout: 10000 }, was).catch(() => {});
    check(await page.evaluate(() => fieldsUi.read.gain[0]) === was, 'the panel does not show gain.r as restored');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// ---- one screen for tuning ----

// Each element's box inside the 1920 x 1080 window, all at once.
async function inView(page, selectors) {
  const boxes = await page.evaluate((list) => list.map((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { s, left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  }), selectors);
  for (const b of boxes)
    check(b.width > 100 && b.height > 100 && b.left >= 0 && b.top >= 0 && b.right <= 1920 && b.bottom <= 1080,
      b.s + ' is not within the window: ' + JSON.stringify(b));
}

async function oneScreen(page) {
  progress.step = 'layout: the chart to measure';
  await page.setViewport({ width: 1920, height: 1080 });
  await page.evaluate(() => window.scrollTo(0, 0));
  await board('scene chart 6500');
  await page.select('#measure-kind', 'nv12');
  const seen = await page.evaluate(() => measure.captures);
  await page.click('#measure-capture');
  await page.waitForFunction((n) => document.getElementById('measure-stats').dataset.frame === String(n + 1), { timeout: 15000 }, seen);

  progress.step = 'layout: the chart verified without corners, found by the server';
  const [x0, y0, x1, y1] = (await board('chart')).split(' ').map(Number);
  await page.evaluate(() => { measure.chart = null; });
  await page.click('#verify-run');
  await page.waitForSelector('#verify-table tbody tr[data-patch="24"]', { timeout: 15000 });
  const found = await page.evaluate(() => measure.chart);
  check(found && Math.abs(found.x0 - x0) < 16 && Math.abs(found.y1 - y1) < 16,
    'the chart found at ' + JSON.stringify(found) + ', the board has ' + [x0, y0, x1, y1]);
  await page.evaluate(() => { document.getElementById('verify-table').tBodies[0].textContent = ''; });

  progress.step = 'layout: typed corners';
  for (const [k, v] of [['x0', x0], ['y0', y0], ['x1', x1], ['y1', y1]]) {
    await page.click('#chart-' + k, { clickCount: 3 });
    await page.keyboard.type(String(v));
  }
  const typed = await page.evaluate(() => measure.chart);
  check(typed && typed.x0 === x0 && typed.y0 === y0 && typed.x1 === x1 && typed.y1 === y1, 'typed corners give ' + JSON.stringify(typed));
  // A drag of the corners fills the inputs in.
  await page.click('input[name="measure-pick"][value="chart"]');
  const corner = (x, y) => page.evaluate((px, py) => {
    const r = document.getElementById('measure-canvas').getBoundingClientRect();
    return [r.left + (px + 0.5) * r.width / 1920, r.top + (py + 0.5) * r.height / 1080];
  }, x, y);
  await page.mouse.move(...await corner(200, 150));
  await page.mouse.down();
  await page.mouse.move(...await corner(1000, 700), { steps: 5 });
  await page.mouse.up();
  const dragged = await page.evaluate(() => ['x0', 'y0', 'x1', 'y1'].map((k) => Number(document.getElementById('chart-' + k).value)));
  const chart = await page.evaluate(() => measure.chart);
  check(dragged.join(' ') === [chart.x0, chart.y0, chart.x1, chart.y1].join(' ') && Math.abs(chart.x0 - 200) < 4 && Math.abs(chart.y1 - 700) < 4,
    'after a drag the inputs say ' + dragged + ', the chart is ' + JSON.stringify(chart));
  for (const [k, v] of [['x0', x0], ['y0', y0], ['x1', x1], ['y1', y1]])
    await typeValue(page, '#chart-' + k, v);
  await page.click('#verify-run');
  await page.waitForSelector('#verify-table tbody tr[data-patch="24"]', { timeout: 15000 });

  progress.step = 'layout: the editors beside the picture and the verification';
  await readFieldsOf(page, 'ccm');
  // A value of the matrix that needs every digit of its Q10 code.
  await typeValue(page, '#fields .field[data-field="matrix"] input[data-index="0"]', 1.3291015625);
  await setFieldsAndWait(page);
  await inView(page, ['#measure-view', '#fields', '#verify-panel', '#verify-table']);
  const cut = await page.$$eval('#fields table.matrix input', (cells) =>
    cells.filter((c) => c.scrollWidth > c.clientWidth).map((c) => c.value + ': ' + c.scrollWidth + ' > ' + c.clientWidth));
  check(cut.length === 0, 'matrix cells cut their values: ' + cut.join(', '));
  const wide = await page.$eval('#fields', (e) => [e.scrollWidth, e.clientWidth]);
  check(wide[0] <= wide[1], 'the editors are wider than their panel: ' + wide.join(' > '));
  if (shots) await page.screenshot({ path: path.join(shots, 'img', 'web-console-tuning.png') });

  progress.step = 'layout: the curve on its axes';
  await readFieldsOf(page, 'gamma');
  await inView(page, ['#measure-view', '#fields canvas.curve', '#verify-panel']);
  // A control point dragged up bends the curve about it and leaves the ends.
  const curve = await page.evaluate(() => fieldsUi.read.curve.slice());
  const box = await (await page.$('#fields canvas.curve')).boundingBox();
  const at = await page.evaluate(() => {
    const c = document.querySelector('#fields canvas.curve');
    const n = fieldsUi.edit.curve.length, i = Math.round(8 * (n - 1) / 16);
    const g = curveFrame, f = schemaOf('gamma').fields.find((x) => x.name === 'curve');
    const sx = c.getBoundingClientRect().width / c.width;
    return { i, x: (g.left + i * (c.width - g.left - g.right) / (n - 1)) * sx,
      y: (g.top + (c.height - g.top - g.bottom) * (1 - (fieldsUi.edit.curve[i] - f.min) / (f.max - f.min))) * sx };
  });
  await page.mouse.move(box.x + at.x, box.y + at.y);
  await page.mouse.down();
  await page.mouse.move(box.x + at.x, box.y + at.y - 40, { steps: 4 });
  await page.mouse.up();
  const bent = await page.evaluate(() => fieldsUi.edit.curve.slice());
  check(bent[at.i] > curve[at.i] && bent[0] === curve[0] && bent[bent.length - 1] === curve[curve.length - 1],
    'a control point dragged up: point ' + at.i + ' ' + curve[at.i] + ' -> ' + bent[at.i] + ', ends ' + bent[0] + ', ' + bent[bent.length - 1]);
  check(await page.$eval('#fields .curve-point input', (e) => Number(e.value)) === bent[at.i], 'the point picked is not the one typed');
  if (shots) await shoot(page, 'web-fields-curve.png');
  await page.setViewport({ width: 1366, height: 900 });
}

run('browser test', async (browser, p) => {
  progress = p;
  progress.step = 'refusals';
  await refusals();

  try {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push('page error: ' + e.message));
    // The browser logs each error response; the 503s of the offline step and
    // the refusals a step asks for are meant.
    page.on('console', (m) => {
      const refused = /status of (\d+)/.exec(m.text());
      if (refused && refusalsAsked[refused[1]] > 0) refusalsAsked[refused[1]]--;
      else if (m.type() === 'error' && !/status of 503/.test(m.text())) problems.push('console: ' + m.text());
    });
    await page.setViewport({ width: 1366, height: 900 });

    progress.step = 'page load';
    await page.goto(pageUrl);
    await page.waitForSelector('body[data-ready="1"]', { timeout: 10000 });
    await page.waitForSelector('#conn[data-state="online"]', { timeout: 10000 });
    check(await page.$eval('#version', (e) => e.textContent) === '20210813', 'version not shown');

    progress.step = 'module list';
    const names = await page.$$eval('#modules tbody tr', (rows) => rows.map((r) => r.dataset.name));
    for (const n of ['top', 'awb', 'ae-info', 'ae-limits', 'data-info'])
      check(names.includes(n), 'module ' + n + ' missing from ' + names);
    check(names.length === 29, names.length + ' modules listed');
    // Sizes and frame geometry come from the simulated board's profile.
    const sizes = await page.$$eval('#modules tbody tr', (rows) => rows.map((r) => r.cells[3].textContent));
    check(sizes.every((t) => /^\d+$/.test(t)), 'module sizes missing: ' + sizes);
    check(sizes[names.indexOf('awb')] === '1024' && sizes[names.indexOf('top')] === '456', 'sizes ' + sizes);
    const geometry = await page.evaluate(() => ['raw-width', 'raw-height', 'raw-bits', 'raw-bayer', 'nv12-width', 'nv12-height'].map((id) => document.getElementById(id).value).join(' '));
    check(geometry === '1920 1080 10 RGGB 1920 1080', 'frame geometry ' + geometry);

    progress.step = 'byte edit';
    await page.click('#modules tr[data-name="awb"]');
    // awb has fields: its bytes are on request.
    check(await page.$eval('#hex-view', (e) => e.hidden), 'the hex view is shown for a module with fields');
    await page.click('#show-hex');
    check(await page.$eval('#module-size', (e) => e.value) === '1024', 'awb size not taken from the profile');
    await page.click('#read');
    await page.waitForSelector('#hex .b[data-offset="1023"]');
    await page.click('#snapshot');
    await page.click('#hex .b[data-offset="5"]');
    await page.keyboard.type('ab');
    await waitText(page, '#diff', /00005: [0-9a-f]{2} → ab/);
    await page.click('#set');
    await page.waitForSelector('#set-status[data-status="2"]', { timeout: 10000 });
    check(/status 2/.test(await page.$eval('#set-status', (e) => e.textContent)), 'status 2 not shown');
    const sent = await page.evaluate(() => Array.from(ui.bytes));
    const [len, data] = (await board('last-write 22')).split(' ');
    check(Number(len) === 1024, 'the driver got ' + len + ' bytes');
    const wrote = Buffer.from(data, 'hex');
    check(wrote[5] === 0xab && wrote[1023] === 21, 'the edit or the trailer did not reach the driver');
    check(wrote.equals(Buffer.from(sent)), 'the driver got other bytes than the page shows');
    if (shots) await page.screenshot({ path: path.join(shots, 'web-console-parameters.png') });

    progress.step = 'NV12 frame';
    const nv12Points = [[10, 10], [250, 500], [490, 1000], [730, 20], [970, 600], [1210, 300], [1450, 1079], [1919, 540]];
    await page.click('#capture-nv12');
    await page.waitForSelector('#save-nv12:not([disabled])', { timeout: 15000 });
    await samePicture(page, 'nv12-canvas', 'nv12', nv12Points);

    progress.step = 'raw frame';
    const rawPoints = [[0, 0], [1, 1], [2, 0], [101, 57], [640, 480], [1919, 1079], [1000, 3]];
    // A slow capture (8 pieces, 150 ms apart) shows what the console is busy with.
    await board('frame-delay 150');
    await page.click('#capture-raw');
    await page.waitForSelector('#busy:not([hidden])', { timeout: 5000 });
    check(await page.$eval('#busy-op', (e) => e.textContent) === 'raw frame', 'the running operation is not shown');
    await page.waitForSelector('#save-raw:not([disabled])', { timeout: 15000 });
    await page.waitForSelector('#busy[hidden]', { timeout: 5000 });
    await board('frame-delay 2');
    await samePicture(page, 'raw0-canvas', 'raw', rawPoints);
    check(await page.$eval('#raw1-figure', (e) => e.hidden), 'a second raw frame shown with WDR off');

    progress.step = 'raw frames with WDR';
    await board('wdr 0 1');
    await page.evaluate(() => { document.getElementById('raw0-canvas').width = 1; });
    await page.click('#capture-raw');
    await page.waitForFunction(() => !document.getElementById('raw1-figure').hidden, { timeout: 15000 });
    await samePicture(page, 'raw0-canvas', 'raw', rawPoints);
    await samePicture(page, 'raw1-canvas', 'raw1', rawPoints);
    await board('wdr 0 0');

    progress.step = 'raw frame of zeros';
    // A frame file of zeros: said so, nothing drawn.
    await board('raw-file zeros');
    const drawnBefore = await pixels(page, 'raw0-canvas', [[640, 480]]);
    await page.$eval('#message', (e) => { e.textContent = ''; });
    await page.click('#capture-raw');
    await waitText(page, '#message', /raw frame: all \d+ bytes are zero/, 15000);
    check(JSON.stringify(await pixels(page, 'raw0-canvas', [[640, 480]])) === JSON.stringify(drawnBefore), 'a frame of zeros was drawn');
    await board('raw-file normal');

    progress.step = 'NV12 preview';
    await page.select('#preview-interval', '250');
    await page.click('#preview');
    const first = await page.$eval('#nv12-info', (e) => e.textContent);
    await page.waitForFunction((t) => document.getElementById('nv12-info').textContent !== t, { timeout: 10000 }, first);
    await page.click('#preview');

    await fieldEditors(page);
    await wholeBoard(page);

    progress.step = 'day/night event';
    await board('event 1');
    await page.waitForSelector('#log tr[data-kind="daynight"]', { timeout: 10000 });
    const stamp = await page.$eval('#log tr[data-kind="daynight"] td', (e) => e.textContent);
    check(/^\d\d:\d\d:\d\d\.\d{3}$/.test(stamp), 'event time stamp "' + stamp + '"');
    if (shots) {
      // The frames and the events, below the row of tuning panels.
      const clip = await page.evaluate(() => {
        const a = document.getElementById('frames-panel').getBoundingClientRect();
        const b = document.getElementById('log-panel').getBoundingClientRect();
        const top = Math.min(a.top, b.top), bottom = Math.max(a.bottom, b.bottom);
        return { x: a.left, y: top + window.scrollY, width: b.right - a.left, height: Math.min(bottom - top, 1400) };
      });
      await page.screenshot({ path: path.join(shots, 'web-console-frames.png'), clip, captureBeyondViewport: true });
    }

    progress.step = 'board away and back';
    await board('stop-board');
    await page.waitForSelector('#conn[data-state="offline"]', { timeout: 10000 });
    await page.click('#read');
    await waitText(page, '#message', /board offline/);
    await board('poke 22 6 0008'); // awb gain.gr = 2 while the daemon is away
    await board('start-board');
    await page.waitForSelector('#conn[data-state="online"]', { timeout: 15000 });
    await page.waitForSelector('#log tr[data-kind="parameters"]', { timeout: 10000 });
    await waitText(page, '#message', /other parameters than it had: awb gain\.gr: 1 -> 2/);
    await page.click('#read');
    await page.waitForFunction(() => document.getElementById('message').textContent === '', { timeout: 10000 });

    await oneScreen(page);
    check(problems.length === 0, problems.join('\n'));
  } catch (e) {
    // What the page showed when a check failed.
    const pages = await browser.pages();
    const shown = pages.length ? await pages[pages.length - 1].evaluate(() =>
      ['conn', 'message', 'set-status', 'busy-op'].map((id) => id + ': ' + document.getElementById(id).textContent).join('\n') +
      '\nlog: ' + Array.from(document.querySelectorAll('#log tbody tr')).map((r) => r.textContent).join(' | ')).catch(() => '') : '';
    const state = await request('GET', '/api/state', { 'X-Tuning-Token': token, Host: new URL(origin).host }).catch(() => ({}));
    e.message += '\n' + shown + '\nstate: ' + state.text;
    throw e;
  }
});
