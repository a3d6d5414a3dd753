// Shared harness of the page tests: the assembled page served from a local
// http origin, Debian's Chromium driven by playwright-core, the host side
// stubbed (window.ipc.postMessage records every message), outside requests
// answered from fixtures or refused.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');

export function pageHtmlPath() {
  const fromEnv = process.env.VESNOR_PAGE_HTML;
  if (fromEnv) return fromEnv;
  return path.join(repoRoot, 'build', 'dev', 'frontend', 'main.html');
}

export function shotsDir() {
  const dir = process.env.VESNOR_PAGE_SHOTS || path.join(repoRoot, 'build', 'page-shots');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

export const LANG = JSON.parse(fs.readFileSync(path.join(repoRoot, 'frontend', 'shared', 'lang.json'), 'utf8'));

export const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// A tiny PNG (2 x 2, orange) for pictures named by fixtures.
export const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGM4mqTCwMDAwMDAwMDAAAAXSwEpx2wS/AAAAABJRU5ErkJggg==', 'base64');

export async function startServer() {
  const html = fs.readFileSync(pageHtmlPath());
  const server = http.createServer((req, res) => {
    if (req.url === '/' || req.url.startsWith('/?')) {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(html);
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = 'http://127.0.0.1:' + server.address().port;
  return { origin, html: html.toString('utf8'), close: () => new Promise((resolve) => server.close(resolve)) };
}

// Debian's headless shell: the browser's engine without its user interface,
// which costs a page about 40 % less processor time than the full browser.
export async function launch() {
  return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium-headless-shell', headless: true, args: CHROMIUM_ARGS });
}

const VIEWPORT = { width: 1280, height: 800 };

// A browser context with one page, set up for the page tests: the host stub
// in every new document, script errors collected in page.errors, dialogs
// dismissed, outside requests answered from the options of the case that runs
// (fixtures, tiny PNGs, else refused) and recorded in page.requests. A case's
// options.html rewrites the page's text before it reaches the browser.
async function newTab(browser, server) {
  const { origin } = server;
  const context = await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1 });
  // A ceiling, not a measure: waits end on events; a screenshot of the whole
  // page takes several seconds on a loaded two-core machine.
  context.setDefaultTimeout(30000);
  const page = await context.newPage();
  const tab = { page, options: {}, caseScript: null };
  page.requests = [];
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  page.on('dialog', (d) => d.dismiss());
  await page.addInitScript(startDocument);
  await context.route(origin + '/', async (route) => {
    if (!tab.options.html) return route.continue();
    // The page's text is at hand: rewritten here, with no second request to the server.
    return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: tab.options.html(server.html) });
  });
  await context.route((u) => !u.href.startsWith(origin), async (route) => {
    const url = route.request().url();
    page.requests.push(url);
    const fixtures = tab.options.fixtures || {};
    if (Object.prototype.hasOwnProperty.call(fixtures, url)) {
      const f = fixtures[url];
      if (f && f.__status) return route.fulfill({ status: f.__status, body: f.body == null ? '' : f.body, contentType: 'application/json' });
      if (f && f.__css != null) return route.fulfill({ status: 200, contentType: 'text/css', body: f.__css });
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(f) });
    }
    if (route.request().resourceType() === 'image') return route.fulfill({ status: 200, contentType: 'image/png', body: PNG });
    return route.abort('connectionrefused');
  });
  return tab;
}

// Runs first in every new document: storage left by an earlier case of the
// same tab is cleared before the page's scripts run, and the host is stubbed
// (window.ipc.postMessage records every message in window.__sent).
function startDocument() {
  try {
    localStorage.clear();
    sessionStorage.clear();
  } catch {
    // a document without an origin of its own has no storage
  }
  window.__sent = [];
  window.ipc = { postMessage: (text) => window.__sent.push(JSON.parse(text)) };
}

// The storage a case asks for, set after startDocument and before the page's scripts.
function seedStorage({ storage, throwingStorage }) {
  if (throwingStorage) {
    const boom = () => { throw new Error('storage refused'); };
    Object.defineProperty(window, 'localStorage', { get: boom, configurable: true });
  } else {
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  }
}

// Opens the page for one case in the tab: a new document, so nothing of an
// earlier case (listeners, timers, patches, DOM) is left.
// options: fixtures { 'https://host/path': jsonValue | {__status, body} }; html: a function that rewrites
// the page's text; viewport; storage (items set before the page's scripts run) or throwingStorage;
// clock and pauseClock (a fake clock); boot: false, or the boot payload (baseBoot() by default).
async function openInTab(tab, origin, options) {
  const { page } = tab;
  tab.options = options;
  page.requests = [];
  page.errors = [];
  const want = options.viewport || VIEWPORT;
  const now = page.viewportSize();
  if (now.width !== want.width || now.height !== want.height) await page.setViewportSize(want);
  if (options.storage || options.throwingStorage) {
    tab.caseScript = await page.addInitScript(seedStorage, { storage: options.storage || {}, throwingStorage: !!options.throwingStorage });
  }
  if (options.clock) await page.clock.install({ time: options.clock });
  if (options.pauseClock) await page.clock.pauseAt(options.pauseClock);
  await page.goto(origin + '/', { waitUntil: 'load' });
  if (options.boot !== false) await boot(page, options.boot || baseBoot());
  return page;
}

// Ends a case in a tab that the next case takes over: the document is left for
// a blank one (its timers and requests end with it), the case's storage script
// is dropped and the mouse goes back to where a new tab has it.
async function leaveTab(tab) {
  const { page } = tab;
  await page.goto('about:blank');
  if (tab.caseScript) await tab.caseScript.dispose();
  tab.caseScript = null;
  tab.options = {};
  await page.mouse.move(0, 0);
  await page.context().clearCookies();
}

export async function boot(page, cfg) {
  await page.evaluate((c) => window.LauncherUI.boot(c), cfg);
}

export async function patch(page, p) {
  await page.evaluate((x) => window.LauncherUI.applyPatch(x), p);
}

export async function sent(page) {
  return page.evaluate(() => window.__sent.slice());
}

export async function takeSent(page) {
  return page.evaluate(() => window.__sent.splice(0));
}

export async function cmds(page) {
  return (await sent(page)).map((m) => m.cmd);
}

// Waits until the page posted a message matching pred; returns it.
export async function waitForSent(page, pred) {
  const handle = await page.waitForFunction((src) => {
    const f = new Function('m', 'return (' + src + ')(m)');
    return window.__sent.find((m) => f(m)) || null;
  }, pred.toString());
  return handle.jsonValue();
}

// Lets two animation frames pass plus the coalescing interval, so pending display updates are drawn.
export async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(resolve)), 120)));
}

export async function text(page, selector) {
  return page.locator(selector).first().textContent();
}

export async function isHidden(page, selector) {
  return page.locator(selector).first().evaluate((n) => n.hidden || getComputedStyle(n).display === 'none' || n.closest('[hidden]') != null);
}

export function baseBoot(overrides = {}) {
  return {
    activeClient: 'interlude',
    backgroundDataUrl: '',
    backgroundImageUrl: '',
    changelogFeedData: null,
    changelogFeedUrl: '',
    deferFeeds: true,
    feedSeen: { changelog: {}, mods: {}, news: {} },
    gamePaths: { classic: 'D:\\Games\\Classic', interlude: 'C:\\Games\\Interlude' },
    langCatalog: LANG,
    langCode: 'en',
    logoDataUrl: '',
    mirrorActiveUrl: 'https://cdn1.example.test',
    mirrorPreferredUrl: '',
    modsSnapshot: { catalog: { client: 'interlude', mods: [] }, install_blockers: {}, state: { active: [] } },
    newsFeedData: null,
    newsFeedUrl: '',
    projectTitle: 'Vesnor',
    serverPanel: true,
    showClassicClient: true,
    showMirrorPicker: true,
    streamsFeedData: { streams: [] },
    streamsFeedUrl: 'https://cdn1.example.test/updater/launcher-streams.json',
    updateMirrors: [{ name: 'Main', url: 'https://cdn1.example.test' }, { name: 'Backup', url: 'https://cdn2.example.test' }],
    urls: { account: 'https://vesnor.example/account', discord: 'https://discord.example/v', donate: 'https://vesnor.example/donate', forum: 'https://forum.example', register: 'https://vesnor.example/register', support: 'https://vesnor.example/support', telegram: 'https://t.example/v' },
    versionText: 'v1.0.0',
    ...overrides,
  };
}

// Script errors of the page (refused outside requests are expected and left out).
export function scriptErrors(page) {
  return page.errors.filter((e) => !e.includes('Failed to load resource') && !e.includes('net::ERR_'));
}

// How many tests of one group run side by side, each in a tab of its own
// of the file's one browser (VESNOR_PAGE_JOBS, one by default: on a machine
// short of cores more at once only stretch each page past its time-outs).
export const SIDE_BY_SIDE = { concurrency: Math.max(1, Number(process.env.VESNOR_PAGE_JOBS) || 1) };

// VESNOR_PAGE_PART "k/n" keeps the k-th of n interleaved parts of a long
// table of cases: CTest runs such a file as n entries, so on a machine with
// many cores no single file is the tail of the run. Unset, every case runs.
export function partOf(cases) {
  const m = /^(\d+)\/(\d+)$/.exec(process.env.VESNOR_PAGE_PART || '');
  if (!m) return cases;
  const [k, n] = [Number(m[1]), Number(m[2])];
  if (k < 1 || k > n) throw new Error('VESNOR_PAGE_PART wants k/n with 1 <= k <= n: ' + process.env.VESNOR_PAGE_PART);
  return cases.filter((_, i) => i % n === k - 1);
}

// One browser and one server per test file. h.open(options) opens the page
// for a case, h.close(page) ends it. A new context starts a renderer, most of
// a short case's time, so the cases take turns in warm tabs (a context with one
// page each) and each case starts from a new document over cleared storage.
// A case with a fake clock gets a context of its own: the clock stays
// installed in its context. A case that fails before h.close leaves its tab
// out of the turns, so the next case cannot inherit its state.
export function harness(before, after) {
  const h = {};
  const idle = [];
  before(async () => {
    h.server = await startServer();
    h.browser = await launch();
  });
  after(async () => {
    if (h.browser) await h.browser.close();
    if (h.server) await h.server.close();
  });
  h.open = async (options = {}) => {
    const ownContext = !!(options.clock || options.pauseClock);
    const tab = (!ownContext && idle.pop()) || await newTab(h.browser, h.server);
    tab.shared = !ownContext;
    tab.page.tab = tab;
    return openInTab(tab, h.server.origin, options);
  };
  h.close = async (page) => {
    const { tab } = page;
    if (!tab.shared) return page.context().close();
    await leaveTab(tab);
    idle.push(tab);
  };
  return h;
}

// 32-bit FNV-1a over UTF-16 code units, as 8 hexadecimal digits.
export function fnv(text) {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return ('0000000' + (h >>> 0).toString(16)).slice(-8);
}
