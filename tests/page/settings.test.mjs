// Settings dialog: filling, saving, folders, servers, cache and language.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, SIDE_BY_SIDE, baseBoot, patch, sent, takeSent, text, isHidden, LANG } from './support.mjs';

const h = harness(before, after);
const HOST_SETTINGS = { visible: true, maxDownloads: 8, cacheEnabled: false, createDesktopShortcut: false, langCode: 'uk', activeClient: 'interlude', interludeGamePath: 'C:\\IL', classicGamePath: 'D:\\CL', afterGameLaunch: 'close' };

async function openSettings(page) {
  await page.click('#settings-btn-launcher');
}

describe('settings dialog', SIDE_BY_SIDE, () => {
  it('opens locally with the boot folders and language, asks the host, then takes the host values', async () => {
    const page = await h.open();
    await openSettings(page);
    assert.equal(await isHidden(page, '#settings-modal'), false);
    assert.deepEqual(await takeSent(page), [{ cmd: 'open_settings' }]);
    assert.equal(await page.inputValue('#setting-interlude-game-path'), 'C:\\Games\\Interlude');
    assert.equal(await page.inputValue('#setting-classic-game-path'), 'D:\\Games\\Classic');
    assert.equal(await page.inputValue('#lang-switcher'), 'en');
    await patch(page, { settings: HOST_SETTINGS });
    assert.equal(await page.inputValue('#setting-max-concurrent-downloads'), '8');
    assert.equal(await page.isChecked('#setting-archive-in-appdata'), false);
    assert.equal(await page.isChecked('#setting-create-desktop-shortcut'), false);
    assert.equal(await page.inputValue('#setting-interlude-game-path'), 'C:\\IL');
    assert.equal(await page.inputValue('#lang-switcher'), 'uk');
    assert.equal(await text(page, '#settings-lang-current'), 'Українська');
    assert.equal(await page.getAttribute('#setting-after-game-launch [data-value="close"]', 'aria-checked'), 'true');
    await page.click('#save-settings-btn');
    assert.deepEqual(await takeSent(page), [{
      cmd: 'save_settings', max_parallel_downloads: 8, cache_in_appdata: false, create_desktop_shortcut: false,
      after_game_launch: 'close', language: 'uk', active_client: 'interlude', interlude_game_path: 'C:\\IL', classic_game_path: 'D:\\CL',
    }]);
    assert.equal(await isHidden(page, '#settings-modal'), true, 'closes at once');
    await h.close(page);
  });

  it('an empty parallel-downloads field sends null; the chooser and switch set their values', async () => {
    const page = await h.open();
    await openSettings(page);
    await page.fill('#setting-max-concurrent-downloads', '');
    await page.click('#settings-lang-current');
    await page.click('#settings-lang-list [data-lang="ru"]');
    await page.click('#setting-after-game-launch [data-value="none"]');
    await takeSent(page);
    await page.click('#save-settings-btn');
    const [msg] = await takeSent(page);
    assert.equal(msg.max_parallel_downloads, null);
    assert.equal(msg.language, 'ru');
    assert.equal(msg.after_game_launch, 'none');
    await h.close(page);
  });

  for (const code of ['el', 'es', 'pt']) {
    it(`with the UI language ${code} saving keeps ${code} instead of switching silently`, async () => {
      const page = await h.open({ boot: baseBoot({ langCode: code }) });
      await openSettings(page);
      await patch(page, { settings: { ...HOST_SETTINGS, langCode: code } });
      await takeSent(page);
      await page.click('#save-settings-btn');
      const [msg] = await takeSent(page);
      assert.equal(msg.language, code);
      await h.close(page);
    });
  }

  it('opening takes the language the page shows now, so a save right after a language change keeps it', async () => {
    const cases = [
      { name: 'set_language answered', patch: { setLang: 'uk', syncHeaderLang: 'uk' }, want: 'uk', label: 'Українська' },
      { name: 'only setLang', patch: { setLang: 'pt' }, want: 'pt', label: 'Português' },
    ];
    for (const c of cases) {
      const page = await h.open();
      await patch(page, c.patch);
      await openSettings(page);
      assert.equal(await page.inputValue('#lang-switcher'), c.want, c.name);
      assert.equal(await text(page, '#settings-lang-current'), c.label, c.name);
      await takeSent(page);
      await page.click('#save-settings-btn');
      assert.equal((await takeSent(page))[0].language, c.want, c.name);
      await h.close(page);
    }
  });

  it('the placeholder servers shown without mirrors cannot be chosen', async () => {
    const page = await h.open({ boot: baseBoot({ updateMirrors: [] }) });
    await openSettings(page);
    await takeSent(page);
    const placeholders = page.locator('.settings-mirror:not(.is-auto)');
    assert.equal(await placeholders.count(), 2);
    for (let i = 0; i < 2; i++) {
      const entry = placeholders.nth(i);
      assert.equal(await entry.isDisabled(), true);
      const box = await entry.boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await entry.dispatchEvent('click');
    }
    assert.deepEqual(await sent(page), [], 'no made-up address is sent');
    assert.equal(await page.locator('.settings-mirror.is-selected').getAttribute('data-url'), '', 'the automatic choice stays selected');
    await page.click('.settings-mirror.is-auto');
    assert.deepEqual(await takeSent(page), [{ cmd: 'set_update_server', url: '', rerun_check: false }]);
    await h.close(page);
  });

  it('close, cancel and the host close it; folder buttons ask for a folder and the answer fills it', async () => {
    const page = await h.open();
    await openSettings(page);
    await page.click('#close-modal-btn');
    await openSettings(page);
    await page.click('#cancel-settings-btn');
    await openSettings(page);
    await patch(page, { settings: { visible: false } });
    assert.equal(await isHidden(page, '#settings-modal'), true);
    assert.deepEqual((await takeSent(page)).map((m) => m.cmd), ['open_settings', 'close_settings', 'open_settings', 'close_settings', 'open_settings']);
    await openSettings(page);
    await page.click('.settings-choose[data-client="interlude"]');
    await page.click('.settings-choose[data-client="classic"]');
    assert.deepEqual((await takeSent(page)).slice(1), [{ cmd: 'choose_game_dir', client: 'interlude' }, { cmd: 'choose_game_dir', client: 'classic' }]);
    await patch(page, { gamePath: { client: 'classic', value: 'E:\\New' } });
    await patch(page, { gamePath: { client: 'weird', value: 'F:\\IL' } });
    assert.equal(await page.inputValue('#setting-classic-game-path'), 'E:\\New');
    assert.equal(await page.inputValue('#setting-interlude-game-path'), 'F:\\IL');
    await h.close(page);
  });

  it('the download-server list: automatic first, mirrors, the preferred one marked; a click selects it', async () => {
    const page = await h.open({ boot: baseBoot({ mirrorPreferredUrl: 'https://cdn2.example.test' }) });
    await openSettings(page);
    assert.deepEqual(await page.locator('.settings-mirror .settings-mirror-name').allTextContents(), [LANG.en.launcherMirrorAutoPick, 'Main', 'Backup']);
    assert.equal(await page.getAttribute('.settings-mirror.is-selected', 'data-url'), 'https://cdn2.example.test');
    await takeSent(page);
    await page.click('.settings-mirror.is-auto');
    await page.click('.settings-mirror[data-url="https://cdn1.example.test"]');
    assert.deepEqual(await takeSent(page), [
      { cmd: 'set_update_server', url: '', rerun_check: false }, { cmd: 'set_update_server', url: 'https://cdn1.example.test', rerun_check: false },
    ]);
    assert.equal(await page.getAttribute('.settings-mirror.is-selected', 'data-url'), 'https://cdn1.example.test');
    await patch(page, { mirrorPreferredUrl: 'https://cdn2.example.test', mirrorActiveUrl: 'https://cdn2.example.test' });
    assert.equal(await page.getAttribute('.settings-mirror.is-selected', 'data-url'), 'https://cdn2.example.test');
    await h.close(page);
    const none = await h.open({ boot: baseBoot({ updateMirrors: [] }) });
    await openSettings(none);
    assert.deepEqual(await none.locator('.settings-mirror .settings-mirror-name').allTextContents(), [LANG.en.launcherMirrorAutoPick, 'Server EU', 'Server RU']);
    await h.close(none);
  });

  it('clear cache: the first press only asks, a second press within 6 s clears, after 6 s it resets', async () => {
    const page = await h.open({ clock: new Date('2026-03-12T12:00:00Z') });
    await openSettings(page);
    await takeSent(page);
    await page.click('#clear-cache-btn');
    assert.equal(await text(page, '#clear-cache-label'), LANG.en.clearCacheConfirmBtn);
    assert.equal(await isHidden(page, '#clear-cache-note'), false);
    assert.deepEqual(await sent(page), []);
    await page.clock.runFor(6100);
    assert.equal(await text(page, '#clear-cache-label'), LANG.en.clearCacheBtn);
    await page.click('#clear-cache-btn');
    assert.deepEqual(await sent(page), [], 'after 6 s a press is a first press again');
    await page.click('#clear-cache-btn');
    assert.deepEqual(await takeSent(page), [{ cmd: 'clear_cache' }]);
    assert.equal(await text(page, '#clear-cache-label'), LANG.en.clearCacheBtn);
    await page.click('#open-cache-folder-link');
    assert.deepEqual(await takeSent(page), [{ cmd: 'open_cache_folder' }]);
    await h.close(page);
  });
});
