// SPDX-License-Identifier: MIT
// What a browser test script of tuning-web needs around its checks: puppeteer-core
// and Chromium (exit 77, skipped, without them), the "@@" requests to the
// board that web-browser-test answers (browser_harness.cpp), a check that
// throws, and a run of the test with a watchdog, which exits 0 when every
// check holds and 1 on the first that does not.
'use strict';

const fs = require('fs');
const path = require('path');
const readline = require('readline');

let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (e) {
  console.error('skipped: puppeteer-core is not installed (tests/web/setup.sh)');
  process.exit(77);
}

function findChromium() {
  const candidates = [process.env.TS_CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser'];
  for (const dir of (process.env.PATH || '').split(':'))
    candidates.push(path.join(dir, 'chromium'));
  return candidates.find((c) => c && fs.existsSync(c));
}

const chromium = findChromium();
if (!chromium) {
  console.error('skipped: no Chromium (apt-get install chromium, or set TS_CHROMIUM)');
  process.exit(77);
}

const answers = [];
const waiting = [];
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (waiting.length) waiting.shift()(line);
  else answers.push(line);
});

// One request to the board's side; resolves with the text after "ok".
function board(command) {
  process.stdout.write('@@ ' + command + '\n');
  return new Promise((resolve, reject) => {
    const take = (line) => (line.startsWith('ok') ? resolve(line.slice(2).trim()) : reject(new Error(command + ': ' + line)));
    if (answers.length) take(answers.shift());
    else waiting.push(take);
  });
}

function check(cond, what) {
  if (!cond) throw new Error(what);
}

// Runs test(browser, progress) in headless Chromium; progress.step names where it is.
function run(name, test, timeoutMs = 90000) {
  const progress = { step: 'start' };
  const watchdog = setTimeout(() => {
    console.error(name + ': stuck at "' + progress.step + '"');
    process.exit(1);
  }, timeoutMs);
  (async () => {
    const browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      pipe: true, // the browser ends when this script does, however it ends
      args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
    });
    try {
      await test(browser, progress);
    } finally {
      await browser.close();
    }
  })().then(() => {
    clearTimeout(watchdog);
    console.error(name + ': every check passed');
    process.exit(0);
  }, (e) => {
    console.error(name + ' failed at "' + progress.step + '": ' + e.message);
    process.exit(1);
  });
}

module.exports = { board, check, run, pageUrl: process.env.TS_WEB_URL, shots: process.env.TS_WEB_SHOTS };
