// Main page benchmark (not a test): in headless Chromium, the cost of applyPatch
// for a progress patch and for a 200-entry journal burst, and the time from the
// page's load to a booted page.
//
//   node bench/page_bench.mjs [path/to/main.html]     (default build/dev/frontend/main.html)
//
// Needs the page tests' packages (tests/page/node_modules, see scripts/test).
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
if (process.argv[2]) process.env.VESNOR_PAGE_HTML = path.resolve(process.argv[2]);
createRequire(path.join(root, 'tests/page/package.json'));
const { startServer, launch, openPage, baseBoot } = await import(path.join(root, 'tests/page/support.mjs'));

const RUNS = 7;

function stats(values) {
  const v = values.slice().sort((a, b) => a - b);
  const q = (p) => v[Math.min(v.length - 1, Math.floor(p * v.length))];
  return { median: q(0.5), p95: q(0.95), min: v[0], max: v[v.length - 1] };
}

const fmt = (ms) => (ms < 1 ? (ms * 1000).toFixed(0) + ' µs' : ms.toFixed(2) + ' ms');

async function loadToBooted(browser, origin) {
  const page = await openPage(browser, origin, { boot: false });
  const cfg = baseBoot();
  const result = await page.evaluate((c) => new Promise((resolve) => {
    const nav = performance.getEntriesByType('navigation')[0];
    const t0 = performance.now();
    window.LauncherUI.boot(c);
    const t1 = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => resolve({
      load: nav.loadEventEnd - nav.startTime, boot: t1 - t0, painted: performance.now() - t0,
    })));
  }), cfg);
  await page.context().close();
  return result;
}

async function progressPatch(browser, origin) {
  const page = await openPage(browser, origin);
  await page.click('#details-panel-toggle');
  const r = await page.evaluate(() => new Promise((resolve) => {
    const sync = [];
    const patches = Array.from({ length: 2000 }, (_, i) => ({ statusText: 'Downloading from Main: system/file' + (i % 50) + '.dat', fileLabel: 'system/file' + (i % 50) + '.dat', fileProgress: (i * 7) % 100, totalProgress: i / 20, speedLabel: '12.4 MB/s', downloadedLabel: i + ' MB / 672 MB', filesCount: 'Files: ' + i + ' / 2000' }));
    // the page's clock is coarse (0.1 ms): time batches of 100 patches
    for (let b = 0; b < 20; b++) {
      const t0 = performance.now();
      for (let i = 0; i < 100; i++) window.LauncherUI.applyPatch(patches[b * 100 + i]);
      sync.push((performance.now() - t0) / 100);
    }
    // one flush of everything pending, with the layout it causes
    setTimeout(() => requestAnimationFrame(() => {
      requestAnimationFrame(() => {
        const t0 = performance.now();
        window.LauncherUI.applyPatch({ totalProgress: 99, statusText: 'last', filesCount: 'Files: 1999 / 2000' });
        resolve({ sync });
      });
    }), 120);
  }));
  // flush cost: time of the frame that writes the coalesced values
  const flush = await page.evaluate(() => new Promise((resolve) => {
    setTimeout(() => {
      window.LauncherUI.applyPatch({ totalProgress: 42, statusText: 'flush ' + Math.random(), fileLabel: 'f', filesCount: 'Files: 1 / 2', speedLabel: 's', downloadedLabel: 'd', activeFiles: Array.from({ length: 14 }, (_, i) => ({ path: 'system/f' + i + '.dat', percent: i * 7, downloaded_text: i + ' MB', speed_text: '1 MB/s' })) });
      requestAnimationFrame(() => {
        // the page's own flush ran in this frame before us (it was requested first)
        const t0 = performance.now();
        void document.body.offsetHeight;
        resolve(performance.now() - t0);
      });
    }, 150);
  }));
  await page.context().close();
  return { sync: stats(r.sync), layoutAfterFlush: flush };
}

async function journalBurst(browser, origin) {
  const page = await openPage(browser, origin);
  await page.click('#details-panel-toggle');
  await page.click('#operation-log-toggle');
  const r = await page.evaluate(() => new Promise((resolve) => {
    const lines = Array.from({ length: 200 }, (_, i) => 'Downloading from Main: textures/pack' + i + '.utx (' + i + ')');
    const t0 = performance.now();
    for (const line of lines) window.LauncherUI.applyPatch({ logText: line });
    const t1 = performance.now();
    requestAnimationFrame(() => {
      // the journal's draw was requested first, so it already ran in this frame
      void document.getElementById('operation-log').scrollHeight;
      resolve({ patches: t1 - t0, drawAndLayout: performance.now() - t0, lines: document.querySelectorAll('.log-chunk').length });
    });
  }));
  const merged = await page.evaluate(() => {
    const text = Array.from({ length: 200 }, (_, i) => 'merged line ' + i).join('\n');
    const t0 = performance.now();
    window.LauncherUI.applyPatch({ logText: text });
    return performance.now() - t0;
  });
  await page.context().close();
  return { ...r, oneMergedPatch: merged };
}

const server = await startServer();
const browser = await launch();
try {
  const boots = [];
  for (let i = 0; i < RUNS; i++) boots.push(await loadToBooted(browser, server.origin));
  const prog = [];
  for (let i = 0; i < 3; i++) prog.push(await progressPatch(browser, server.origin));
  const bursts = [];
  for (let i = 0; i < RUNS; i++) bursts.push(await journalBurst(browser, server.origin));
  const b = (k) => stats(boots.map((x) => x[k]));
  console.log('== main page benchmark (headless Chromium, ' + RUNS + ' runs; medians, p95)');
  console.log('load (navigation start -> load event):  ' + fmt(b('load').median) + '  p95 ' + fmt(b('load').p95));
  console.log('boot() call:                            ' + fmt(b('boot').median) + '  p95 ' + fmt(b('boot').p95));
  console.log('boot() to second frame (painted):       ' + fmt(b('painted').median) + '  p95 ' + fmt(b('painted').p95));
  const sync = stats(prog.flatMap((p) => [p.sync.median]));
  console.log('applyPatch, progress patch (7 hot keys): median ' + fmt(sync.median) + ', p95 ' + fmt(stats(prog.map((p) => p.sync.p95)).median) + ' per patch (queued; drawn at most 10x/s)');
  console.log('layout after a flush with 14 download rows: ' + fmt(stats(prog.map((p) => p.layoutAfterFlush)).median));
  const jb = (k) => stats(bursts.map((x) => x[k]));
  console.log('journal burst, 200 applyPatch({logText}): ' + fmt(jb('patches').median) + ' for the calls, ' + fmt(jb('drawAndLayout').median) + ' until drawn and laid out');
  console.log('journal, one merged patch of 200 lines:  ' + fmt(jb('oneMergedPatch').median));
} finally {
  await browser.close();
  await server.close();
}
