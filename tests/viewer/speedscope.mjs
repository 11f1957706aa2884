// Opens a Chrome trace-event file in speedscope, served from its npm
// package's release build, in headless Chromium, the way speedscope's own
// command opens a file (a script beside the page hands it the file), and
// says what the viewer made of it:
//   node speedscope.mjs export TRACE.json OUT.json
//       writes the profiles speedscope imported, as its Export button saves
//       them (speedscope's own file format: frames, and per track the
//       open/close events of each span in the viewer's time unit)
//   node speedscope.mjs screenshot TRACE.json OUT.png
//       the time-ordered view of the first track, its first span selected
// Environment: PLATSMM_VIEWER_MODULES, the node_modules holding speedscope
// and puppeteer-core; PLATSMM_CHROMIUM, the browser's path.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {createRequire} from 'node:module';
import {pathToFileURL} from 'node:url';

const [mode, tracePath, outPath] = process.argv.slice(2);
const modules = process.env.PLATSMM_VIEWER_MODULES;
const chromium = process.env.PLATSMM_CHROMIUM;
if (!['export', 'screenshot'].includes(mode) || !tracePath || !outPath || !modules || !chromium) {
  console.error('usage: PLATSMM_VIEWER_MODULES=DIR PLATSMM_CHROMIUM=PATH node speedscope.mjs export|screenshot TRACE.json OUT');
  process.exit(2);
}
const require = createRequire(path.join(path.resolve(modules), 'package.json'));
const puppeteer = require('puppeteer-core');
const releaseDir = path.join(path.dirname(require.resolve('speedscope/package.json')), 'dist', 'release');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'platsmm-speedscope-'));
const loader = path.join(work, 'profile.js');
const traceName = path.basename(tracePath);
fs.writeFileSync(loader, `speedscope.loadFileFromBase64(${JSON.stringify(traceName)}, ${
                             JSON.stringify(fs.readFileSync(tracePath).toString('base64'))})`);

const args = ['--disable-gpu-compositing', '--enable-unsafe-swiftshader'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');  // Chromium refuses root otherwise
const browser = await puppeteer.launch({executablePath: chromium, headless: true, args, userDataDir: path.join(work, 'profile')});
let failed = null;
try {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(e.message));
  page.on('dialog', async d => {
    errors.push(d.message());
    await d.dismiss();
  });
  // The Export button hands a Blob to an anchor: keep the Blob.
  await page.evaluateOnNewDocument(() => {
    const make = URL.createObjectURL;
    URL.createObjectURL = blob => {
      window.platsmmExported = blob;
      return make(blob);
    };
  });
  await page.setViewport({width: 1280, height: 560, deviceScaleFactor: 1});
  const url = `${pathToFileURL(path.join(releaseDir, 'index.html'))}#localProfilePath=${encodeURIComponent(loader)}`;
  await page.goto(url, {waitUntil: 'load'});
  // Loaded: the toolbar offers Export. A file it cannot import leaves the
  // landing page with its message instead.
  try {
    await page.waitForFunction(() => document.body.innerText.includes('Export'), {timeout: 30000});
  } catch (e) {
    const text = await page.evaluate(() => document.body.innerText);
    throw new Error(`speedscope did not open ${traceName}: ${errors.join('; ') || text.slice(0, 400)}`);
  }
  if (mode === 'export') {
    const [button] = await page.$$('xpath/.//*[text()="Export"]');
    if (!button) throw new Error('speedscope shows no Export button');
    await button.click();
    await page.waitForFunction(() => window.platsmmExported !== undefined, {timeout: 10000});
    fs.writeFileSync(outPath, await page.evaluate(() => window.platsmmExported.text()));
  } else {
    // A click on the track's first span (the first row below the time
    // axis) shows its details below the chart.
    const frames = n => page.evaluate(k => new Promise(done => {
      const step = () => (k-- > 0 ? requestAnimationFrame(step) : done());
      step();
    }), n);
    await frames(10);
    await page.mouse.click(200, 152);
    await page.mouse.move(1200, 300);  // no hover tooltip over the chart
    await frames(10);
    await page.screenshot({path: outPath});
  }
} catch (e) {
  failed = e;
} finally {
  await browser.close();
  fs.rmSync(work, {recursive: true, force: true});
}
if (failed) {
  console.error(`speedscope.mjs: ${failed.message}`);
  process.exit(1);
}
