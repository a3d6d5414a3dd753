// A page without some region (a design that leaves it out) still boots and takes
// every patch: each element the scripts look up is removed in turn.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { harness, partOf, baseBoot, repoRoot, settle, scriptErrors } from './support.mjs';
import { newsData, changelogData, serversGrouped, streamsList, modsSnapshot, autologinStore } from './fixtures.mjs';

const h = harness(before, after);

const markup = fs.readFileSync(path.join(repoRoot, 'frontend', 'main', 'index.html'), 'utf8');
const REGION_IDS = Array.from(markup.matchAll(/\sid="([^"]+)"/g), (m) => m[1]);

// A small script ahead of the page's own removes the element before the page starts.
function without(id) {
  return (html) => {
    const at = html.lastIndexOf('<script>');
    return html.slice(0, at) + '<script>document.getElementById(' + JSON.stringify(id) + ').remove();</script>\n' + html.slice(at);
  };
}

const PATCHES = [
  { updateRunning: true },
  { statusText: 'Checking client files', fileLabel: 'system/Engine.dll', fileProgress: 40, totalProgress: 25, speedLabel: '3 MB/s', downloadedLabel: '10 MB / 40 MB', filesCount: '1 / 4',
    activeFiles: [{ path: 'system/Engine.dll', size_text: '', percent: 40, downloaded_text: '4 MB / 10 MB', speed_text: '3 MB/s' }] },
  { logText: 'Checking client files\nDownloading system/Engine.dll' },
  { modal: { visible: true, title: 'Update data not found', message: 'HTTP 404', hint: 'Try another server', primary: 'OK', secondary: 'Later', mirrorChoices: [{ name: 'Main', url: 'https://cdn1.example.test' }] } },
  { settings: { visible: true, maxDownloads: 6, cacheEnabled: true, createDesktopShortcut: false, langCode: 'ru', activeClient: 'interlude', interludeGamePath: 'C:\\IL', classicGamePath: 'D:\\CL', afterGameLaunch: 'close' } },
  { setLang: 'uk', syncHeaderLang: 'uk', windowMaximized: true, mirrorPreferredUrl: 'https://cdn2.example.test', gamePath: { client: 'classic', value: 'E:\\CL' } },
  { homeHeroServers: serversGrouped(), streamsFeedData: { streams: streamsList() }, modsSnapshot: modsSnapshot(), modProgress: { id: 'sky', percent: 30, status: 'Downloading' } },
  { autologin: { visible: true, store: autologinStore() } },
  { updateRunning: false, modal: { visible: false }, settings: { visible: false }, autologin: { visible: false } },
];

describe('a page without one of its regions', () => {
  it('the markup names the regions the scripts use', () => {
    for (const id of ['launcher-container', 'news-container', 'details-panel', 'app-modal', 'cancel-download-btn', 'lang-switcher', 'server-panel']) {
      assert.ok(REGION_IDS.includes(id), id);
    }
  });

  for (const id of partOf(REGION_IDS)) {
    it(`without #${id}: boots and takes busy, progress, journal, dialog and settings patches`, async () => {
      const page = await h.open({ boot: false, html: without(id) });
      assert.equal(await page.evaluate((x) => document.getElementById(x), id), null);
      const state = await page.evaluate(() => ({ api: typeof window.LauncherUI, functions: window.LauncherUI ? Object.keys(window.LauncherUI).sort() : [] }));
      assert.deepEqual(state, { api: 'object', functions: ['applyPatch', 'boot', 'setLang'] });
      const cfg = baseBoot({ deferFeeds: false, newsFeedData: newsData(), changelogFeedData: changelogData(), modsSnapshot: modsSnapshot() });
      const thrown = await page.evaluate(({ c, patches }) => {
        const out = [];
        const run = (what, f) => {
          try {
            f();
          } catch (e) {
            out.push(what + ': ' + e);
          }
        };
        run('boot', () => window.LauncherUI.boot(c));
        patches.forEach((p, i) => run('patch ' + i, () => window.LauncherUI.applyPatch(p)));
        return out;
      }, { c: cfg, patches: PATCHES });
      await settle(page);
      assert.deepEqual(thrown, []);
      assert.deepEqual(scriptErrors(page), []);
      await h.close(page);
    });
  }
});
