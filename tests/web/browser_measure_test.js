// SPDX-License-Identifier: MIT
// The console's Measure section in headless Chromium against the simulated
// camera at 320 x 240 (web-browser-test runs the board and tuning-web): a
// region dragged on a raw flat field shows the channel means the harness
// works out of the same capture, the pixel read-out names the sample under
// the pointer, and the calibration steps run from the page reach the
// driver's stores: the black level from a dark frame, the white balance
// from the chart's corners (within 2% of the gains that balance the
// sensor's grey), the lens-shading grid from a flat field, the sRGB curve
// and the colour matrix, after which the verification finds the processed
// chart within 3 CIEDE2000 of its references on average and a grey patch
// grey.
'use strict';

const fs = require('fs');
const path = require('path');
const { board, check, run, pageUrl, shots } = require(path.join(__dirname, 'browser_session.js'));

const W = 320, H = 240;

// The viewport point over the centre of frame pixel (x, y) of the Measure picture.
async function framePoint(page, x, y) {
  return page.evaluate((px, py) => {
    const c = document.getElementById('measure-canvas');
    const r = c.getBoundingClientRect();
    return [r.left + (px + 0.5) * r.width / c.width, r.top + (py + 0.5) * r.height / c.height];
  }, x, y);
}

async function drag(page, from, to) {
  const [x0, y0] = await framePoint(page, ...from);
  const [x1, y1] = await framePoint(page, ...to);
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  await page.mouse.move(x1, y1, { steps: 6 });
  await page.mouse.up();
}

// Captures a frame to measure and waits for its statistics.
async function capture(page, kind) {
  await page.select('#measure-kind', kind);
  const seen = await page.evaluate(() => measure.captures);
  await page.click('#measure-capture');
  await page.waitForFunction((n) => document.getElementById('measure-stats').dataset.frame === String(n + 1) ||
    document.getElementById('message').textContent !== '', { timeout: 15000 }, seen);
  const problem = await page.$eval('#message', (e) => e.textContent);
  check(problem === '', 'capture: ' + problem);
}

async function shownMeans(page) {
  return page.$$eval('#measure-stats tbody tr', (rows) =>
    Object.fromEntries(rows.map((r) => [r.dataset.channel, Number(r.cells[1].dataset.value)])));
}

// Runs a calibration step and applies it; its values as the page shows them.
async function calibrateAndApply(page, step) {
  await page.click('#calib-' + step + '-run');
  await page.waitForFunction((s) => {
    const st = document.getElementById('calib-' + s + '-status');
    return st.textContent === 'not applied' || st.dataset.status === 'error';
  }, { timeout: 15000 }, step);
  const status = await page.$eval('#calib-' + step + '-status', (e) => e.textContent);
  check(status === 'not applied', step + ': ' + status);
  const values = JSON.parse(await page.$eval('#calib-' + step + '-text', (e) => e.dataset.values));
  await page.click('#calib-' + step + '-apply');
  await page.waitForFunction((s) => /applied|error/.test(document.getElementById('calib-' + s + '-status').dataset.status),
    { timeout: 15000 }, step);
  const applied = await page.$eval('#calib-' + step + '-status', (e) => e.dataset.status + ': ' + e.textContent);
  check(/^applied: .*status 2 .*read back as set/.test(applied), step + ' apply: ' + applied);
  return values;
}

const near = (got, want, share) => Math.abs(got - want) <= share * Math.abs(want);

run('browser measure test', async (browser, progress) => {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  let refusalsAsked = 0; // 502 answers a step provokes
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    if (refusalsAsked > 0 && /status of 502/.test(m.text())) refusalsAsked--;
    else problems.push('console: ' + m.text());
  });
  await page.setViewport({ width: 1366, height: 1000 });

  progress.step = 'page load';
  await board('frames ' + W + ' ' + H);
  await page.goto(pageUrl);
  await page.waitForSelector('body[data-ready="1"][data-measure-ready="1"]', { timeout: 10000 });
  await page.evaluate((w, h) => {
    for (const k of ['raw', 'nv12']) {
      document.getElementById(k + '-width').value = w;
      document.getElementById(k + '-height').value = h;
    }
  }, W, H);
  await page.select('#measure-zoom', '2');
  await page.$eval('#measure-panel', (e) => e.scrollIntoView());

  progress.step = 'region on a flat field';
  await board('scene flat');
  await capture(page, 'raw');
  const width = await page.$eval('#measure-canvas', (c) => c.getBoundingClientRect().width);
  check(Math.abs(width - 2 * W) < 1, 'at 2x the picture is ' + width + ' px wide');
  await drag(page, [40, 30], [119, 89]);
  await page.waitForFunction(() => /region 40,30 80 × 60/.test(document.getElementById('measure-region').textContent),
    { timeout: 10000 });
  const want = (await board('region-mean 40 30 80 60')).split(' ').map(Number);
  const shown = await shownMeans(page);
  ['r', 'gr', 'gb', 'b'].forEach((c, i) =>
    check(Math.abs(shown[c] - want[i]) < 1e-6, c + ' mean shown ' + shown[c] + ', the capture gives ' + want[i]));
  const drawn = await page.$eval('#measure-histogram', (c) =>
    c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 0));
  check(drawn, 'no histogram drawn');

  progress.step = 'pixel read-out';
  const [px, py] = await framePoint(page, 41, 31);
  await page.mouse.move(px, py);
  await page.waitForSelector('#measure-pixel[data-x="41"][data-y="31"]', { timeout: 5000 });
  const sample = await board('sample 41 31');
  const readOut = await page.$eval('#measure-pixel', (e) => e.textContent);
  check(readOut.startsWith('x 41, y 31: b ' + sample + ' '), 'read-out "' + readOut + '", the sample is b ' + sample);

  progress.step = 'black level';
  await board('scene dark');
  await capture(page, 'raw');
  const black = await calibrateAndApply(page, 'black');
  check(black.join(' ') === '64 64 64 64', 'black level ' + black);
  check((await board('words 1 0 4')) === '64 64 64 64', 'the blc store holds ' + await board('words 1 0 4'));

  progress.step = 'white balance from the chart';
  await board('scene chart 3000');
  await capture(page, 'raw');
  await page.click('input[name="measure-pick"][value="chart"]');
  const [x0, y0, x1, y1] = (await board('chart')).split(' ').map(Number);
  await drag(page, [x0, y0], [x1 - 1, y1 - 1]);
  const chart = await page.evaluate(() => measure.chart);
  check(chart && chart.x0 === x0 && chart.y1 === y1, 'chart corners ' + JSON.stringify(chart));
  // awb is open in the parameter panel: an Apply shows there what the board now holds.
  await page.click('#modules tr[data-name="awb"]');
  await page.click('#read');
  await page.waitForFunction(() => fieldsUi.read.gain !== undefined, { timeout: 10000 });
  const gains = await calibrateAndApply(page, 'wb');
  const truth = (await board('awb-truth')).split(' ').map(Number);
  const stored = (await board('words 22 4 4')).split(' ').map((v) => Number(v) / 1024);
  truth.forEach((t, c) => {
    check(near(gains[c], t, 0.02), 'awb gain ' + c + ' found ' + gains[c] + ', the truth ' + t);
    check(near(stored[c], t, 0.02), 'awb store gain ' + c + ' holds ' + stored[c] + ', the truth ' + t);
  });
  await page.waitForFunction((want) => want.every((v, c) => Math.abs(fieldsUi.read.gain[c] - v) < 1e-6),
    { timeout: 10000 }, stored).catch(() => {});
  const panel = await page.evaluate(() => fieldsUi.read.gain);
  check(stored.every((v, c) => Math.abs(panel[c] - v) < 1e-6), 'the panel shows awb gain ' + panel + ', the store ' + stored);

  progress.step = 'an apply that failed and was put back';
  // The apply reaches the board, but its answer comes back as the console's
  // 502 for a set that failed and was put back: the page says it was not
  // applied, and still reads the panel's module again and shows its undo depth.
  const forward = async (req) => {
    if (!/\/api\/measure\/apply\?/.test(req.url())) return req.continue();
    const r = await fetch(req.url(), { method: 'POST', headers: req.headers() });
    const answer = await r.json();
    answer.error = 'apply wb: awb: read back is not what was set; the board is as it was (1 block put back)';
    answer.board = 'as it was';
    await req.respond({ status: 502, contentType: 'application/json', body: JSON.stringify(answer) });
  };
  await page.evaluate(() => { fieldsUi.read.gain = [0, 0, 0, 0]; showUndo(0); });
  await page.setRequestInterception(true);
  page.on('request', forward);
  refusalsAsked = 1;
  await page.click('#calib-wb-apply');
  await page.waitForSelector('#calib-wb-status[data-status="error"]', { timeout: 15000 });
  page.off('request', forward);
  await page.setRequestInterception(false);
  const warned = await page.$eval('#calib-wb-status', (e) => e.textContent);
  check(/^not applied: apply wb: awb: read back is not what was set; the board is as it was/.test(warned), 'an apply put back: ' + warned);
  await page.waitForFunction(() => ui.undoDepth === 2 && fieldsUi.read.gain[0] > 0, { timeout: 10000 }).catch(() => {});
  check(await page.evaluate(() => ui.undoDepth) === 2, 'the undo depth after a second awb apply is ' + await page.evaluate(() => ui.undoDepth));
  const reread = await page.evaluate(() => fieldsUi.read.gain);
  check(stored.every((v, c) => Math.abs(reread[c] - v) < 1e-6), 'the panel was not read again: awb gain ' + reread);

  progress.step = 'lens shading';
  await board('scene flat');
  await capture(page, 'raw');
  const grid = await calibrateAndApply(page, 'lsc');
  check(grid.length === 4 * 15 * 17, grid.length + ' lsc gains');
  const corner = Number(await board('words 2 0 1')) / 1024;
  check(Math.abs(corner - grid[0]) < 1e-9 && grid[0] > 1.2, 'lsc corner gain ' + grid[0] + ', the store holds ' + corner);

  progress.step = 'flat field verified';
  await capture(page, 'nv12');
  await page.click('#verify-flat-run');
  await page.waitForSelector('#verify-flat[data-min-ratio]', { timeout: 10000 });
  const ratio = Number(await page.$eval('#verify-flat', (e) => e.dataset.minRatio));
  check(ratio > 0.97, 'with the shading grid applied a corner is ' + ratio + ' of the centre');

  progress.step = 'gamma and colour matrix';
  await calibrateAndApply(page, 'gamma');
  await board('scene chart 6500');
  // The figures below were measured against the published references.
  await page.select('#calib-reference', 'published');
  await capture(page, 'nv12'); // the chart verified before the colour matrix: its verdict fails
  await page.click('#verify-run');
  await page.waitForSelector('#verify-verdict[data-pass="0"]', { timeout: 10000 });
  await capture(page, 'raw');
  const matrix = await calibrateAndApply(page, 'ccm'); // over the chart's corners dragged above
  check(matrix.length === 9, matrix.length + ' ccm matrix elements');
  // The apply verifies the chart again: the figures before and after it, and the verdict.
  await page.waitForSelector('#verify-compare[data-after]:not([data-after=""])', { timeout: 15000 });
  const compare = await page.$eval('#verify-compare', (e) => [Number(e.dataset.before), Number(e.dataset.after), e.textContent]);
  check(compare[0] > 3 && compare[1] < 3 && /\(fail\); after: .*\(pass\)$/.test(compare[2]), 'before and after the apply: ' + compare[2]);
  check(/^pass \(mean dE2000 /.test(await page.$eval('#verify-verdict', (e) => e.textContent)), 'the verdict after the colour matrix');

  progress.step = 'verification';
  await capture(page, 'nv12');
  await page.click('#verify-run');
  await page.waitForSelector('#verify-table tbody tr[data-patch="24"]', { timeout: 10000 });
  const mean = Number(await page.$eval('#verify-summary', (e) => e.dataset.mean));
  check(mean < 3, 'the tuned chart is ' + mean + ' CIEDE2000 from its references on average');
  // Beside it the 3x3 limit of the held raw frame, and the references named.
  const limit = await page.$eval('#verify-limit', (e) => [Number(e.dataset.mean), e.textContent]);
  check(limit[0] > 0.5 && limit[0] < 3 && /^3x3 limit: mean .*; gap to it: mean /.test(limit[1]), 'the limit shown: ' + limit[1]);
  check(await page.$eval('#verify-reference', (e) => e.dataset.reference) === 'published', 'the references in use shown');

  progress.step = 'the tuned chart';
  await page.click('input[name="measure-pick"][value="region"]');
  // The inner half of the fourth grey patch (bottom row) of the 4 x 6 chart.
  const cw = (x1 - x0) / 6, ch = (y1 - y0) / 4;
  const a = [Math.round(x0 + 3.25 * cw), Math.round(y0 + 3.25 * ch)];
  const b = [Math.round(x0 + 3.75 * cw), Math.round(y0 + 3.75 * ch)];
  await drag(page, a, b);
  const region = 'region ' + a.join(',') + ' ' + (b[0] - a[0] + 1) + ' × ' + (b[1] - a[1] + 1);
  await page.waitForFunction((t) => document.getElementById('measure-region').textContent === t, { timeout: 10000 }, region);
  const rgb = await shownMeans(page);
  check(Math.max(rgb.R, rgb.G, rgb.B) - Math.min(rgb.R, rgb.G, rgb.B) < 8,
    'a grey patch after the calibrations is ' + [rgb.R, rgb.G, rgb.B].map((v) => v.toFixed(1)));
  if (shots) {
    // The picture, the statistics and the histogram, in a window that holds them.
    await page.setViewport({ width: 1366, height: 1800 });
    fs.mkdirSync(path.join(shots, 'img'), { recursive: true });
    const clip = await page.evaluate(() => {
      const top = document.getElementById('measure-panel').getBoundingClientRect();
      const bottom = document.getElementById('measure-histogram').getBoundingClientRect();
      return { x: top.left, y: top.top + window.scrollY, width: top.width, height: bottom.bottom - top.top + 8 };
    });
    await page.screenshot({ path: path.join(shots, 'img', 'web-console-measure.png'), clip, captureBeyondViewport: true });
  }
  check(problems.length === 0, problems.join('\n'));
});
