// Screenshots of the main states, for a person to look at (build/page-shots/).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import { harness, SIDE_BY_SIDE, baseBoot, boot, patch, settle, shotsDir, scriptErrors } from './support.mjs';
import { newsData, changelogData, serversGrouped, streamsList, modsSnapshot, autologinStore } from './fixtures.mjs';

const h = harness(before, after);

function richBoot(over = {}) {
  return baseBoot({ deferFeeds: false, newsFeedData: newsData(), changelogFeedData: changelogData(), streamsFeedData: { streams: streamsList() }, modsSnapshot: modsSnapshot(), ...over });
}

async function shot(page, name) {
  await settle(page);
  await page.evaluate(() => document.fonts.ready);
  const file = path.join(shotsDir(), name + '.png');
  await page.screenshot({ path: file });
  assert.ok(fs.statSync(file).size > 10000, name);
  assert.deepEqual(scriptErrors(page), []);
}

const states = {
  home: async (page) => {
    await patch(page, { homeHeroServers: serversGrouped() });
  },
  busy: async (page) => {
    await patch(page, { updateRunning: true, statusText: 'Downloading from Main: system/Engine.dll', fileLabel: 'system/Engine.dll', totalProgress: 46, fileProgress: 71, filesCount: 'Files: 118 / 254', speedLabel: '12.4 MB/s', downloadedLabel: '310 MB / 672 MB' });
    await page.click('#details-panel-toggle');
    await page.click('#operation-log-toggle');
    await patch(page, {
      logText: 'Update source ready · Main\nChecking client files\nDownloading from Main: system/Engine.dll\nDownloading from Main: textures/Sky.utx',
      activeFiles: [
        { path: 'system/Engine.dll', size_text: '', percent: 71, downloaded_text: '7.1 MB / 10 MB', speed_text: '6.2 MB/s' },
        { path: 'textures/Sky.utx', size_text: '', percent: 23.5, downloaded_text: '12 MB / 51 MB', speed_text: '6.1 MB/s' },
      ],
    });
  },
  mods: async (page) => {
    await page.click('#mods-toggle-btn');
    await patch(page, { modProgress: { id: 'sky', percent: 37, status: 'Downloading' } });
  },
  'mod-page': async (page) => {
    await page.click('#mods-toggle-btn');
    await page.locator('.mod-card[data-id="hud"] .mod-details-btn').click();
  },
  autologin: async (page) => {
    await page.click('#auto-login-btn');
    await patch(page, { autologin: { visible: true, store: autologinStore() } });
  },
  streams: async (page) => {
    await page.click('#streams-toggle-btn');
  },
  reader: async (page) => {
    await page.locator('#news-container .v4-card').first().click();
  },
  settings: async (page) => {
    await page.click('#settings-btn-launcher');
    await patch(page, { settings: { visible: true, maxDownloads: 6, cacheEnabled: true, createDesktopShortcut: true, langCode: 'en', activeClient: 'interlude', interludeGamePath: 'C:\\Games\\Vesnor Interlude', classicGamePath: 'D:\\Games\\Vesnor Classic', afterGameLaunch: 'minimize' } });
  },
  'language-menu': async (page) => {
    await page.hover('#lang-dropdown-trigger');
    await page.click('#lang-dropdown-trigger');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('#header-lang-dropdown .lang-menu')).opacity === '1');
  },
  'settings-languages': async (page) => {
    await boot(page, richBoot({ langCode: 'es', updateMirrors: [] }));
    await page.click('#settings-btn-launcher');
    await page.click('#settings-lang-current');
  },
  'error-dialog': async (page) => {
    await patch(page, { updateRunning: false, statusText: 'Error: HTTP 404 при загрузке файла', modal: { visible: true, title: 'Update data not found', message: 'The launcher could not load the manifest or files from the current server. Try switching to another VPS and run the check again.\n\nHTTP 404 при загрузке файла', hint: '', primary: 'OK', secondary: null, mirrorChoices: [{ name: 'Main', url: 'https://cdn1.example.test' }, { name: 'Backup', url: 'https://cdn2.example.test' }], autoMirrorLabel: 'Auto (fastest server)' } });
  },
  classic: async (page) => {
    await page.click('#client-classic');
  },
};

describe('screenshots', SIDE_BY_SIDE, () => {
  for (const [name, act] of Object.entries(states)) {
    it(name, async () => {
      const page = await h.open({ boot: richBoot() });
      await patch(page, { homeHeroServers: serversGrouped() });
      await act(page);
      await shot(page, name);
      await h.close(page);
    });
  }
  it('zoomed to 1600 x 1000', async () => {
    const page = await h.open({ viewport: { width: 1600, height: 1000 }, boot: richBoot() });
    await patch(page, { homeHeroServers: serversGrouped() });
    await page.waitForFunction(() => document.getElementById('launcher-container').classList.contains('v4-zoomed'));
    await shot(page, 'home-1600x1000');
    await h.close(page);
  });
});
