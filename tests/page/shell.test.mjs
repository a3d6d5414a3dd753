// The page shell: boot, texts, window chrome, language, busy state, edition
// switch, app dialog, link bar, zoom and the non-blocking remote style sheets.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, SIDE_BY_SIDE, baseBoot, boot, patch, sent, takeSent, cmds, settle, text, isHidden, scriptErrors, LANG } from './support.mjs';

const h = harness(before, after);

describe('boot', SIDE_BY_SIDE, () => {
  it('renders the titles, version, play button, link bar and edition from the payload', async () => {
    const page = await h.open();
    assert.equal(await text(page, '#project-title'), 'Vesnor');
    assert.equal(await page.title(), 'Vesnor');
    assert.equal(await text(page, '#version-text'), 'v1.0.0');
    assert.equal(await text(page, '#btn-play-game'), LANG.en.launcherPlay);
    assert.equal(await text(page, '#update-game-btn'), 'Update game');
    for (const cls of ['accountLink', 'registrationLink', 'forumLink', 'supportLink', 'donateLink']) {
      assert.equal(await isHidden(page, '.' + cls), false, cls);
    }
    for (const id of ['v4-bottom-discord', 'v4-bottom-telegram', 'v4-bottom-legend']) assert.equal(await isHidden(page, '#' + id), false, id);
    assert.equal(await isHidden(page, '#client-classic'), false);
    assert.equal(await page.locator('#client-interlude').getAttribute('class'), 'v2-client-btn is-active');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.deepEqual(await sent(page), [], 'booting tells the host nothing');
    assert.deepEqual(scriptErrors(page), []);
    await h.close(page);
  });

  it('background and logo reach their style variables, also with quotes and line breaks in the data address', async () => {
    const art = 'data:image/svg+xml,<svg xmlns="http://www.w3.org/2000/svg"/>';
    const logo = 'data:image/png;base64,iVBORw0KGgo\nAAAANSUhEUg==';
    const page = await h.open({ boot: baseBoot({ backgroundDataUrl: art, logoDataUrl: logo }) });
    const vars = await page.evaluate(() => {
      const style = document.getElementById('launcher-container').style;
      return [style.getPropertyValue('--v4-art'), style.getPropertyValue('--v4-logo')];
    });
    assert.deepEqual(vars, [
      'url("data:image/svg+xml,<svg xmlns=%22http://www.w3.org/2000/svg%22/>")',
      'url("data:image/png;base64,iVBORw0KGgo%0AAAAANSUhEUg==")',
    ]);
    assert.equal(await page.locator('#launcher-bg-img').getAttribute('src'), art);
    await boot(page, baseBoot());
    assert.deepEqual(await page.evaluate(() => {
      const style = document.getElementById('launcher-container').style;
      return [style.getPropertyValue('--v4-art'), style.getPropertyValue('--v4-logo')];
    }), ['none', 'none']);
    assert.equal(await isHidden(page, '#launcher-bg-img'), true);
    await h.close(page);
  });

  it('hides blank links and shows a catalog text in Russian', async () => {
    const page = await h.open({ boot: baseBoot({ langCode: 'ru', urls: { account: 'https://a.example', register: '  ', forum: '', support: null, donate: 'https://d.example' } }) });
    assert.equal(await isHidden(page, '.accountLink'), false);
    assert.equal(await isHidden(page, '.registrationLink'), true);
    assert.equal(await isHidden(page, '.forumLink'), true);
    assert.equal(await isHidden(page, '.supportLink'), true);
    assert.equal(await isHidden(page, '#v4-bottom-legend'), false);
    assert.equal(await isHidden(page, '#v4-bottom-discord'), true);
    assert.equal(await text(page, '#btn-play-game'), LANG.ru.launcherPlay);
    assert.equal(await text(page, '#lang-dropdown-trigger .lang-short'), 'RU');
    await h.close(page);
  });

  it('with Classic active but not enabled selects interlude and tells the host', async () => {
    const page = await h.open({ boot: baseBoot({ activeClient: 'classic', showClassicClient: false }) });
    assert.deepEqual(await sent(page), [{ cmd: 'set_active_client', client: 'interlude' }]);
    assert.equal(await isHidden(page, '#client-classic'), true);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('client-classic')), false);
    await h.close(page);
  });

  it('with Classic enabled and active switches without telling the host and builds the blue theme', async () => {
    const page = await h.open({ boot: baseBoot({ activeClient: 'classic' }) });
    assert.deepEqual(await sent(page), []);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('client-classic')), true);
    assert.equal(await text(page, '#active-client-label'), 'Classic');
    const sheet = await page.evaluate(() => document.getElementById('classic-theme-sheet').textContent);
    assert.match(sheet, /html\.client-classic /);
    assert.doesNotMatch(sheet, /v2-client-btn/);
    // the accent #c56a3a (hue 21) turns to hue 202
    assert.match(sheet, /--accent:rgb\(58, 146, 197\)/);
    await h.close(page);
  });

  it('a catalog without a key keeps the text of the markup', async () => {
    const catalog = { en: { ...LANG.en } };
    delete catalog.en.startUpdateGame;
    const page = await h.open({ boot: baseBoot({ langCatalog: catalog }) });
    assert.equal(await text(page, '#update-game-btn span'), 'Update game');
    await h.close(page);
  });

  it('finishes loading while the remote style sheets never answer, and adds them only after the load', async () => {
    const page = await h.open({ boot: false });
    const loaded = await page.evaluate(() => document.readyState);
    assert.equal(loaded, 'complete');
    await page.waitForFunction(() => document.querySelectorAll('link[rel="stylesheet"]').length === 1);
    const links = await page.evaluate(() => Array.from(document.querySelectorAll('link[rel="stylesheet"]'), (l) => l.href));
    // Only the web fonts: the icons are the page's own.
    assert.ok(links[0].includes('Inter') && links[0].includes('Outfit') && links[0].includes('Cinzel'));
    const font = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    assert.match(font, /Segoe UI|system-ui/, 'fallback fonts are named');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('has-remote-fonts')), false);
    await h.close(page);
  });

  it('names the web fonts first once their style sheet has arrived', async () => {
    const fonts = 'https://fonts.googleapis.com/css2?family=Inter:wght@400;500;600;700&family=Outfit:wght@500;600;700&family=Cinzel:wght@600;700&display=swap';
    const page = await h.open({ fixtures: { [fonts]: { __css: '/* the faces */' } } });
    await page.waitForFunction(() => document.documentElement.classList.contains('has-remote-fonts'));
    const familyOf = (selector) => page.evaluate((s) => getComputedStyle(document.querySelector(s)).fontFamily, selector);
    assert.match(await familyOf('body'), /^"?Inter"?, "?Inter"?, "?Segoe UI"?/);
    assert.match(await familyOf('.project-title'), /^"?Outfit"?, "?Inter"?, "?Outfit"?/);
    assert.match(await familyOf('.v2-brand-mark'), /^"?Cinzel"?, "?Cinzel"?, "?Trajan Pro"?/);
    await h.close(page);
  });
});

describe('controls', SIDE_BY_SIDE, () => {
  it('window buttons, header double click, grips and drag areas post their commands', async () => {
    const page = await h.open();
    await page.click('#win-minimize');
    await page.click('#win-maximize');
    await page.click('#win-close');
    assert.deepEqual(await cmds(page), ['minimize', 'toggle_maximize', 'exit']);
    await takeSent(page);
    await page.dblclick('.launcher-header-drag');
    assert.ok((await cmds(page)).includes('toggle_maximize'));
    await takeSent(page);
    for (const dir of ['north', 'south', 'west', 'east', 'northwest', 'northeast', 'southwest', 'southeast']) {
      await page.dispatchEvent(`.resize-grip[data-resize="${dir}"]`, 'mousedown', { button: 0 });
    }
    assert.deepEqual((await takeSent(page)).map((m) => m.direction), ['north', 'south', 'west', 'east', 'northwest', 'northeast', 'southwest', 'southeast']);
    await page.dispatchEvent('.launcher-header-drag', 'mousedown', { button: 0 });
    await page.dispatchEvent('.launcher-header-drag', 'mousedown', { button: 2 });
    assert.deepEqual(await takeSent(page), [{ cmd: 'start_drag' }]);
    for (const sel of ['.v4-side', '#news-container', '#btn-play-game', '.launcher-bottom', '.launcher-header-center', '#v4-main']) {
      await page.dispatchEvent(sel, 'mousedown', { button: 0 });
    }
    assert.deepEqual((await takeSent(page)).filter((m) => m.cmd === 'start_drag'), [], 'no drag from the sidebar, feeds, buttons or bottom bar');
    await h.close(page);
  });

  it('the context menu stays only in inputs and the journal', async () => {
    const page = await h.open();
    const prevented = await page.evaluate(() => {
      const fire = (node) => { const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true }); node.dispatchEvent(ev); return ev.defaultPrevented; };
      return { header: fire(document.querySelector('.launcher-header')), input: fire(document.getElementById('mods-search')), log: fire(document.getElementById('operation-log')) };
    });
    assert.deepEqual(prevented, { header: true, input: false, log: false });
    await h.close(page);
  });

  it('play, update, cancel and the link bar post their commands', async () => {
    const page = await h.open();
    await page.click('#btn-play-game');
    await page.click('#update-game-btn');
    await page.click('.forumLink');
    await page.click('#v4-bottom-legend');
    await page.click('#v4-bottom-telegram');
    assert.deepEqual(await takeSent(page), [
      { cmd: 'start_game' }, { cmd: 'start_check', full_scan: true }, { cmd: 'open_url', url: 'https://forum.example' },
      { cmd: 'open_url', url: 'https://vesnor.example/donate' }, { cmd: 'open_url', url: 'https://t.example/v' },
    ]);
    await patch(page, { updateRunning: true });
    await page.click('#cancel-download-btn');
    assert.deepEqual(await takeSent(page), [{ cmd: 'cancel_update' }]);
    await h.close(page);
  });

  it('the busy state swaps update and cancel and locks the edition and autologin buttons', async () => {
    const page = await h.open();
    await patch(page, { updateRunning: true });
    const state = () => page.evaluate(() => ({
      busy: document.getElementById('launcher-container').classList.contains('v4-busy'),
      play: document.getElementById('v4-play').classList.contains('is-busy'),
      update: [document.getElementById('update-game-btn').hidden, document.getElementById('update-game-btn').disabled],
      cancel: [document.getElementById('cancel-download-btn').hidden, document.getElementById('cancel-download-btn').disabled],
      auto: document.getElementById('auto-login-btn').disabled,
      clients: [document.getElementById('client-interlude').disabled, document.getElementById('client-classic').disabled],
      clear: document.getElementById('clear-cache-btn').disabled,
      strip: getComputedStyle(document.getElementById('status-strip')).display,
    }));
    assert.deepEqual(await state(), { busy: true, play: true, update: [true, true], cancel: [false, false], auto: true, clients: [true, true], clear: true, strip: 'flex' });
    await page.evaluate(() => document.getElementById('client-classic').click());
    assert.deepEqual(await sent(page), [], 'no edition switch while busy');
    await patch(page, { updateRunning: false });
    assert.deepEqual(await state(), { busy: false, play: false, update: [false, false], cancel: [true, true], auto: false, clients: [false, false], clear: false, strip: 'none' });
    await h.close(page);
  });

  it('the edition buttons switch and tell the host; the mods panel reloads for the new edition', async () => {
    const page = await h.open();
    await page.click('#mods-toggle-btn');
    await takeSent(page);
    await page.click('#client-classic');
    // The opening's fetch is still running: the new edition's follows when it ends.
    assert.deepEqual(await takeSent(page), [{ cmd: 'set_active_client', client: 'classic' }]);
    assert.equal(await text(page, '#mods-grid'), LANG.en.modsLoading);
    await patch(page, { modsLoading: false });
    assert.deepEqual(await takeSent(page), [{ cmd: 'refresh_mods' }]);
    assert.equal(await text(page, '#mods-grid'), LANG.en.modsLoading);
    await patch(page, { modsLoading: false });
    await page.click('#client-interlude');
    assert.deepEqual((await takeSent(page))[0], { cmd: 'set_active_client', client: 'interlude' });
    await h.close(page);
  });

  it('maximised state swaps the class and the button', async () => {
    const page = await h.open();
    await patch(page, { windowMaximized: true });
    assert.equal(await page.evaluate(() => document.getElementById('launcher-container').classList.contains('v4-maximized')), true);
    assert.equal(await page.evaluate(() => document.getElementById('win-maximize').classList.contains('is-restore')), true);
    await patch(page, { windowMaximized: false });
    assert.equal(await page.evaluate(() => document.getElementById('launcher-container').classList.contains('v4-maximized')), false);
    await h.close(page);
  });
});

describe('language', SIDE_BY_SIDE, () => {
  it('the sidebar menu sends set_language and changes nothing until the host answers', async () => {
    const page = await h.open();
    await page.hover('#lang-dropdown-trigger');
    await page.click('#header-lang-dropdown [data-lang="uk"]');
    assert.deepEqual(await takeSent(page), [{ cmd: 'set_language', code: 'uk' }]);
    assert.equal(await text(page, '#btn-play-game'), LANG.en.launcherPlay);
    assert.equal(await text(page, '#lang-dropdown-trigger .lang-short'), 'EN');
    await patch(page, { setLang: 'uk', syncHeaderLang: 'uk' });
    assert.equal(await text(page, '#btn-play-game'), LANG.uk.launcherPlay);
    assert.equal(await text(page, '#lang-dropdown-trigger .lang-short'), 'UA');
    assert.equal(await page.evaluate(() => document.getElementById('lang-switcher').value), 'uk');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'uk');
    await h.close(page);
  });

  it('both menus offer every language of the catalog with the current one marked, and each can be chosen', async () => {
    const codes = Object.keys(LANG).sort();
    for (const current of ['es', 'ru']) {
      const page = await h.open({ boot: baseBoot({ langCode: current }) });
      const offered = (selector) => page.locator(selector).evaluateAll((nodes) => nodes.map((n) => n.getAttribute('data-lang') || n.value).sort());
      assert.deepEqual(await offered('#header-lang-dropdown [data-lang]'), codes);
      assert.deepEqual(await offered('#settings-lang-list [data-lang]'), codes);
      assert.deepEqual(await offered('#lang-switcher option'), codes);
      assert.deepEqual(await page.locator('#header-lang-dropdown [data-lang].is-active').evaluateAll((n) => n.map((x) => x.getAttribute('data-lang'))), [current]);
      await page.click('#settings-btn-launcher');
      assert.deepEqual(await page.locator('#settings-lang-list [data-lang].is-active').evaluateAll((n) => n.map((x) => x.getAttribute('data-lang'))), [current]);
      assert.equal(await page.inputValue('#lang-switcher'), current);
      await page.click('#close-modal-btn');
      await takeSent(page);
      for (const code of codes) {
        await page.click('#lang-dropdown-trigger');
        await page.click(`#header-lang-dropdown [data-lang="${code}"]`);
      }
      assert.deepEqual(await takeSent(page), codes.map((code) => ({ cmd: 'set_language', code })));
      for (const code of ['el', 'en', 'pt']) {
        await page.click('#settings-btn-launcher');
        await page.click('#settings-lang-current');
        await page.click(`#settings-lang-list [data-lang="${code}"]`);
        assert.equal(await text(page, '#settings-lang-current'), await text(page, `#settings-lang-list [data-lang="${code}"]`));
        await page.click('#save-settings-btn');
        assert.equal((await takeSent(page)).find((m) => m.cmd === 'save_settings').language, code);
      }
      await h.close(page);
    }
  });

  it('the sidebar menu opened by the hover stays open when the mouse clicks it, and an option can be chosen', async () => {
    const page = await h.open();
    const trigger = await page.locator('#lang-dropdown-trigger').boundingBox();
    await page.mouse.move(trigger.x + trigger.width / 2, trigger.y + trigger.height / 2, { steps: 4 });
    await page.waitForFunction(() => document.getElementById('header-lang-dropdown').classList.contains('is-open'));
    await page.mouse.click(trigger.x + trigger.width / 2, trigger.y + trigger.height / 2);
    assert.equal(await page.locator('#header-lang-dropdown').evaluate((n) => n.classList.contains('is-open')), true);
    assert.equal(await page.getAttribute('#lang-dropdown-trigger', 'aria-expanded'), 'true');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('#header-lang-dropdown .lang-menu')).opacity === '1');
    const option = await page.locator('#header-lang-dropdown [data-lang="uk"]').boundingBox();
    await page.mouse.click(option.x + option.width / 2, option.y + option.height / 2);
    assert.deepEqual(await takeSent(page), [{ cmd: 'set_language', code: 'uk' }]);
    assert.equal(await page.locator('#header-lang-dropdown').evaluate((n) => n.classList.contains('is-open')), false, 'a choice closes it');
    // a click alone (keyboard, touch) opens it too; a click elsewhere closes it
    await page.mouse.move(5, 400);
    await page.locator('#lang-dropdown-trigger').evaluate((n) => n.click());
    assert.equal(await page.locator('#header-lang-dropdown').evaluate((n) => n.classList.contains('is-open')), true);
    await page.mouse.click(640, 16);
    assert.equal(await page.locator('#header-lang-dropdown').evaluate((n) => n.classList.contains('is-open')), false);
    await h.close(page);
  });

  it('setLang with an empty code changes nothing; an unknown code falls back to English texts', async () => {
    const page = await h.open({ boot: baseBoot({ langCode: 'ru' }) });
    await page.evaluate(() => window.LauncherUI.setLang(''));
    assert.equal(await text(page, '#btn-play-game'), LANG.ru.launcherPlay);
    await page.evaluate(() => window.LauncherUI.setLang('de'));
    assert.equal(await text(page, '#btn-play-game'), LANG.en.launcherPlay);
    assert.equal(await text(page, '#lang-dropdown-trigger .lang-short'), 'DE');
    await h.close(page);
  });
});

describe('app dialog', SIDE_BY_SIDE, () => {
  it('shows texts, defaults the primary text and posts its commands', async () => {
    const page = await h.open();
    await patch(page, { modal: { visible: true, title: 'T', message: 'M', hint: 'H', secondary: null } });
    assert.equal(await isHidden(page, '#app-modal'), false);
    assert.equal(await text(page, '#app-modal-primary'), LANG.en.launcherOk);
    assert.equal(await isHidden(page, '#app-modal-secondary'), true);
    assert.equal(await isHidden(page, '#app-modal-mirror-extra'), true);
    await page.click('#app-modal-primary');
    await page.click('#app-modal-close');
    await page.mouse.click(5, 400);
    assert.deepEqual(await cmds(page), ['modal_primary', 'modal_secondary', 'modal_secondary']);
    await patch(page, { modal: { visible: false } });
    assert.equal(await isHidden(page, '#app-modal'), true);
    await h.close(page);
  });

  it('offers the mirror choices of a mirror error', async () => {
    const page = await h.open();
    await patch(page, { modal: { visible: true, title: 'T', message: 'M', hint: '', primary: 'OK', secondary: 'Later', mirrorChoices: [{ name: ' EU ', url: 'https://eu.example' }, { name: '', url: 'https://ru.example' }, { name: 'blank', url: '  ' }], autoMirrorLabel: 'Auto' } });
    assert.equal(await text(page, '#app-modal-secondary'), 'Later');
    const labels = await page.locator('#app-modal-mirror-extra button').allTextContents();
    assert.deepEqual(labels, [LANG.en.launcherMirrorAutoPick, 'EU', 'https://ru.example']);
    await page.locator('#app-modal-mirror-extra button').nth(1).click();
    await page.locator('#app-modal-mirror-extra button').nth(0).click();
    assert.deepEqual(await takeSent(page), [
      { cmd: 'set_update_server', url: 'https://eu.example', rerun_check: true }, { cmd: 'modal_secondary' },
      { cmd: 'set_update_server', url: '', rerun_check: true }, { cmd: 'modal_secondary' },
    ]);
    await patch(page, { modal: { visible: false } });
    assert.equal(await page.locator('#app-modal-mirror-extra button').count(), 0);
    await h.close(page);
  });
});

describe('zoom and idle', SIDE_BY_SIDE, () => {
  const cases = [
    { width: 1280, height: 800, zoomed: false },
    { width: 1400, height: 832, zoomed: false },
    { width: 1600, height: 1000, zoomed: true, zoom: '1.25' },
    { width: 1920, height: 1080, zoomed: true, zoom: '1.35' },
  ];
  for (const c of cases) {
    it(`a window of ${c.width} x ${c.height} is ${c.zoomed ? 'zoomed by ' + c.zoom : 'not zoomed'}`, async () => {
      const page = await h.open({ viewport: { width: c.width, height: c.height } });
      await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
      const state = await page.evaluate(() => {
        const root = document.getElementById('launcher-container');
        return { zoomed: root.classList.contains('v4-zoomed'), zoom: root.style.getPropertyValue('--v4-zoom'), w: root.style.getPropertyValue('--v4-app-w') };
      });
      assert.equal(state.zoomed, c.zoomed);
      if (c.zoomed) {
        assert.equal(state.zoom, c.zoom);
        assert.equal(parseFloat(state.w), c.width / parseFloat(c.zoom));
      }
      await h.close(page);
    });
  }

  it('a resize is fitted 120 ms after the last change', async () => {
    const page = await h.open();
    await page.setViewportSize({ width: 1600, height: 1000 });
    await page.waitForFunction(() => document.getElementById('launcher-container').classList.contains('v4-zoomed'));
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForFunction(() => !document.getElementById('launcher-container').classList.contains('v4-zoomed'));
    await h.close(page);
  });

  it('the root carries qx-idle while the window has no focus', async () => {
    const page = await h.open();
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    const idle = await page.evaluate(() => document.documentElement.classList.contains('qx-idle') === (document.hidden || !document.hasFocus()));
    assert.equal(idle, true);
    await h.close(page);
  });
});
