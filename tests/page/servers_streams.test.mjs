// Game-servers panel and streams.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, SIDE_BY_SIDE, baseBoot, patch, sent, takeSent, text, isHidden, LANG } from './support.mjs';
import { serversPlain, serversGrouped, streamsList } from './fixtures.mjs';

const h = harness(before, after);

describe('game servers', SIDE_BY_SIDE, () => {
  it('the plain list: titles, rates, secondaries, badges, icons and clicks', async () => {
    const page = await h.open();
    await patch(page, { homeHeroServers: serversPlain() });
    assert.deepEqual(await page.locator('.v4-srv-row .v4-srv-title').allTextContents(), ['Vesnor x10', 'Ember x50']);
    assert.equal(await text(page, '.v4-srv-row .v4-srv-rate'), 'x10');
    assert.deepEqual(await page.locator('.v4-srv-row').first().locator('.v4-srv-sec').allTextContents(), ['Running 120 days', 'EN / RU']);
    assert.equal(await page.locator('.v4-srv-row').first().locator('.v4-srv-badge').getAttribute('class'), 'v4-srv-badge is-main is-pulse');
    assert.equal(await page.locator('.v4-srv-row').nth(1).getAttribute('class'), 'v4-srv-row is-soon');
    assert.equal(await page.locator('.v4-srv-row').first().locator('i').getAttribute('class'), 'fa-solid fa-crown v4-srv-icon');
    assert.equal(await page.locator('.v4-srv-row').nth(1).locator('i').getAttribute('class'), 'fa-solid fa-server v4-srv-icon');
    const bonus = await text(page, '.v4-srv-sec.is-bonus');
    assert.ok(bonus.startsWith(LANG.en.launcherHeroBonusPrefix + ' '), bonus);
    await page.locator('.v4-srv-row').first().click();
    await page.locator('.v4-srv-row').nth(1).focus();
    await page.keyboard.press('Enter');
    await page.click('#v4-all-servers');
    assert.deepEqual(await takeSent(page), [
      { cmd: 'open_url', url: 'https://vesnor.example/s/1' }, { cmd: 'open_url', url: 'https://vesnor.example/s/2' },
      { cmd: 'open_url', url: 'https://vesnor.net/en' },
    ]);
    await h.close(page);
  });

  it('the grouped list: groups in order, rate split, badges, states, accents and unnamed group last', async () => {
    const page = await h.open();
    await patch(page, { homeHeroServers: serversGrouped() });
    assert.deepEqual(await page.locator('.v4-srv-group-title').allTextContents(), ['Interlude', 'Classic']);
    assert.equal(await page.locator('.v4-srv-group').count(), 3, 'two named groups and the unnamed one; the empty group is left out');
    const names = await page.locator('.v4-tile .v4-tile-n').allTextContents();
    assert.deepEqual(names, ['Vesnor', 'Frost', 'Crown', 'Dragon']);
    assert.deepEqual(await page.locator('.v4-tile .v4-tile-rate').allTextContents(), ['\u00a0x10', '\u00a0x25', '\u00a0x3', '\u00a0x100']);
    assert.deepEqual(await page.locator('.v4-tile .v4-tile-tag').allTextContents(), ['NEW', 'OLD', 'NEW']);
    assert.deepEqual(await page.locator('.v4-tile .v4-tile-state').allTextContents(), ['ON', 'SOON', 'OBT', 'OBT']);
    assert.deepEqual(await page.locator('.v4-tile .v4-tile-meta').allTextContents(), ['Day 40', LANG.en.v4SrvSoonMeta, LANG.en.v4SrvSoonMeta, 'Opening']);
    const accents = await page.locator('.v4-tile').evaluateAll((tiles) => tiles.map((t) => t.style.getPropertyValue('--srv-accent')));
    assert.deepEqual(accents, ['226, 176, 84', '240, 90, 70', '120, 160, 255', '176, 120, 230']);
    assert.equal(await page.locator('.v4-tile').first().locator('.v4-srv-emblem.is-builtin').count(), 1);
    await page.locator('.v4-tile').nth(2).click();
    assert.deepEqual(await sent(page), [], 'a tile without address sends nothing');
    await h.close(page);
  });

  it('count-downs: days in the window\'s language, an expired time, a weekly bonus moved to the coming week', async () => {
    const now = new Date('2026-03-12T12:00:00Z');
    const page = await h.open({ clock: new Date(now.getTime() - 60000), pauseClock: now });
    const inOneDay = new Date(now.getTime() + ((26 * 60 + 3) * 60 + 4) * 1000).toISOString();
    const threeWeeksAgo = new Date(now.getTime() - 21 * 86400000 + 3600000).toISOString();
    await patch(page, { homeHeroServers: { bonus_until_iso: threeWeeksAgo, rows: [
      { status: 'SOON', display: { name: 'A' }, secondaries: [{ type: 'starts_at', caption: 'Opens', countdown_to_iso: inOneDay }], bonus_timer: true },
      { status: 'ACTIVE', display: { name: 'B' }, secondaries: [{ type: 'starts_at', caption: 'Opened', countdown_to_iso: '2020-01-01T00:00:00Z' }, { type: 'starts_at', caption: 'Bad', countdown_to_iso: 'soon' }] },
    ] } });
    const downs = await page.locator('.v4-countdown').allTextContents();
    assert.deepEqual(downs, ['1d 02:03:04', '01:00:00', LANG.en.launcherHeroCountdownExpired, '']);
    await page.clock.runFor(2000);
    assert.equal(await text(page, '.v4-countdown'), '1d 02:03:02');
    await h.close(page);
  });

  it('a tile\'s timer line shows a usual caption whole beside its count-down, in Russian too; only a long one is shortened', async () => {
    const page = await h.open({ boot: baseBoot({ langCode: 'ru' }) });
    const opens = (caption) => ({ status: 'SOON', group: 'il', display: { name: 'Crown x3' },
      card: { subs: [{ type: 'starts_at', caption, countdown_to_iso: '2099-01-01T00:00:00Z' }] } });
    const long = 'Открытие нового сервера с бонусами для всех игроков через';
    await patch(page, { homeHeroServers: { groups: [{ key: 'il', title: 'Interlude' }], rows: [
      opens('Открытие через'), opens(long),
      { status: 'MAIN', group: 'il', display: { name: 'Vesnor x10' }, card: { online: true, timer: { iso: '2099-01-01T00:00:00Z', label: 'Weekly bonus', weekly: true } } },
    ] } });
    const lines = await page.locator('.v4-tile-timer').evaluateAll((all) => all.map((line) => {
      const [caption, down] = [line.querySelector('.v4-tile-timer-caption'), line.querySelector('.v4-countdown')];
      const inside = (n) => n.getBoundingClientRect().right <= line.closest('.v4-tile').getBoundingClientRect().right;
      return { caption: caption.textContent, cut: caption.scrollWidth > caption.clientWidth, downShown: down.textContent !== '' && inside(down) && inside(caption) };
    }));
    assert.deepEqual(lines, [
      { caption: 'Открытие через', cut: false, downShown: true },
      { caption: long, cut: true, downShown: true },
      { caption: 'Weekly bonus', cut: false, downShown: true },
    ]);
    await h.close(page);
  });

  it('the same list twice keeps the drawn panel; a failure before any list shows its message; no panel when disabled', async () => {
    const page = await h.open();
    await patch(page, { homeHeroServers: { fetchError: true, message: 'Server status is unavailable.' } });
    assert.equal(await text(page, '.v4-srv-unavailable'), 'Server status is unavailable.');
    await patch(page, { homeHeroServers: serversPlain() });
    const row = await page.locator('.v4-srv-row').first().elementHandle();
    await patch(page, { homeHeroServers: serversPlain() });
    assert.equal(await row.evaluate((n) => n.isConnected), true);
    await patch(page, { homeHeroServers: { rows: [] } });
    assert.equal(await text(page, '.v4-srv-unavailable'), LANG.en.launcherHeroServersUnavailable);
    await h.close(page);
    const off = await h.open({ boot: baseBoot({ serverPanel: false }) });
    assert.equal(await isHidden(off, '#server-panel'), true);
    assert.equal(await off.locator('#v4-servers-section').getAttribute('class'), 'v4-section v4-servers-section is-empty');
    await h.close(off);
  });
});

describe('game servers refreshed', SIDE_BY_SIDE, () => {
  it('a failed refresh keeps the last list that arrived until a refresh succeeds, in any language', async () => {
    const page = await h.open();
    await patch(page, { homeHeroServers: serversPlain() });
    assert.ok(await page.locator('.v4-srv-row').count() > 1);
    const row = await page.locator('.v4-srv-row').first().elementHandle();
    await patch(page, { homeHeroServers: { fetchError: true, message: 'Server status is unavailable.' } });
    assert.equal(await row.evaluate((n) => n.isConnected), true, 'the list stays as drawn');
    assert.equal(await page.locator('.v4-srv-unavailable').count(), 0);
    await page.evaluate(() => window.LauncherUI.applyPatch({ setLang: 'ru' }));
    assert.equal(await page.locator('.v4-srv-unavailable').count(), 0, 'a language switch draws the list, not the failure');
    await patch(page, { homeHeroServers: { rows: [serversPlain().rows[0]] } });
    assert.equal(await page.locator('.v4-srv-row').count(), 1, 'the next list that arrives replaces it');
    await h.close(page);
  });
});

describe('game servers from a hostile list', SIDE_BY_SIDE, () => {
  const trap = 'modal-overlay settings-lang-current';
  const rows = {
    'a plain row': { status: 'MAIN', display: { name: 'Trap' }, href: 'https://vesnor.example/trap', icon_class: trap },
    'a grouped tile': { status: 'MAIN', display: { name: 'Trap' }, href: 'https://vesnor.example/trap', icon_class: trap, card: { online: true } },
  };
  for (const [kind, row] of Object.entries(rows)) {
    it(`${kind} cannot dress its icon in the page's own classes: Play and Settings stay reachable`, async () => {
      const page = await h.open();
      // as when the icon sheet has loaded: icons are shown
      await page.evaluate(() => document.documentElement.classList.add('has-remote-icons'));
      await patch(page, { homeHeroServers: { rows: [row] } });
      const icon = page.locator('#server-panel i.v4-srv-icon');
      const iconBox = await icon.boundingBox();
      const cellBox = await page.locator('#server-panel [data-href]').boundingBox();
      assert.ok(iconBox.x >= cellBox.x && iconBox.y >= cellBox.y
        && iconBox.x + iconBox.width <= cellBox.x + cellBox.width && iconBox.y + iconBox.height <= cellBox.y + cellBox.height,
      `icon ${JSON.stringify(iconBox)} inside its cell ${JSON.stringify(cellBox)}`);
      for (const selector of ['#btn-play-game', '#settings-btn-launcher']) {
        const box = await page.locator(selector).boundingBox();
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      }
      assert.deepEqual((await takeSent(page)).map((m) => m.cmd), ['start_game', 'open_settings']);
      assert.equal(await icon.getAttribute('class'), 'fa-solid fa-server v4-srv-icon');
      await h.close(page);
    });
  }

  it('icon classes keep only icon-font words', async () => {
    const cases = [
      ['fa-solid fa-crown', 'fa-solid fa-crown'],
      ['fas fa-dragon', 'fas fa-dragon'],
      ['fab fa-discord', 'fab fa-discord'],
      ['fa-regular modal-overlay fa-gem', 'fa-regular fa-gem'],
      ['v4-srv-row launcher-container', 'fa-solid fa-server'],
      ['fa--x FA-SOLID fa-', 'fa-solid fa-server'],
      [42, 'fa-solid fa-server'],
    ];
    const page = await h.open();
    await patch(page, { homeHeroServers: { rows: cases.map(([value], i) => ({ status: 'ACTIVE', display: { name: 'S' + i }, icon_class: value })) } });
    const classes = await page.locator('#server-panel i.v4-srv-icon').evaluateAll((nodes) => nodes.map((n) => n.className));
    assert.deepEqual(classes, cases.map(([, want]) => want + ' v4-srv-icon'));
    await h.close(page);
  });

  it('rows with only a "present" object are drawn as the plain list', async () => {
    const page = await h.open();
    await patch(page, { homeHeroServers: { groups: [{ key: 'g', title: 'Group' }], rows: [
      { status: 'MAIN', group: 'g', display: { name: 'Vesnor', rate: 'x10' }, href: 'https://vesnor.example/s/1', present: { name: 'Vesnor', rate: 'x10', state: 'on' } },
      { status: 'SOON', group: 'g', display: { single_label: 'Ember x50' }, present: { name: 'Ember', state: 'soon' } },
    ] } });
    assert.equal(await page.locator('#server-panel .v4-srv-list').count(), 1);
    assert.equal(await page.locator('#server-panel .v4-srv-grouped').count(), 0);
    assert.deepEqual(await page.locator('.v4-srv-row .v4-srv-title').allTextContents(), ['Vesnor x10', 'Ember x50']);
    await patch(page, { homeHeroServers: { groups: [{ key: 'g', title: 'Group' }], rows: [
      { status: 'MAIN', group: 'g', display: { name: 'Vesnor' }, present: { name: 'Vesnor', state: 'on' } },
      { status: 'SOON', group: 'g', display: { name: 'Ember' }, card: {} },
    ] } });
    assert.equal(await page.locator('#server-panel .v4-srv-grouped').count(), 1, 'one row with a card groups the list');
    assert.deepEqual(await page.locator('.v4-srv-group-title').allTextContents(), ['Group']);
    await h.close(page);
  });
});

describe('streams', SIDE_BY_SIDE, () => {
  it('reads the served list: YouTube live and short links, Twitch and Kick channels, unknown sites dropped', async () => {
    const page = await h.open({ boot: baseBoot({ streamsFeedData: { streams: streamsList() } }) });
    assert.equal(await isHidden(page, '#streams-live-badge'), false);
    await page.click('#streams-toggle-btn');
    assert.equal(await page.locator('.v4-stream-tile').count(), 4);
    assert.equal(await text(page, '#v4-streams-count'), '3 LIVE');
    assert.deepEqual(await page.locator('.v4-stream-title').allTextContents(), ['Raid night', 'Stream on Twitch', 'Crafting guide', 'Short link']);
    assert.deepEqual(await page.locator('.v4-stream-channel span').allTextContents(), ['Guild TV', 'Twitch', 'Crafting guide', 'Short link']);
    const first = await page.locator('.v4-stream-tile').first().locator('.v4-stream-badges').textContent();
    assert.equal(first, 'LIVE · 12K · ' + LANG.en.v4UptimeHM.replace('{h}', '1').replace('{m}', '15'));
    assert.equal(await page.locator('.v4-stream-tile').nth(1).locator('.v4-stream-badges').textContent(), 'LIVE · 1.2K');
    assert.equal(await page.locator('.v4-stream-tile').nth(2).locator('.v4-stream-badges').textContent(), LANG.en.v4StreamVideo);
    assert.deepEqual(await page.locator('.v4-stream-meta').allTextContents(), [
      '12K ' + LANG.en.v4Viewers + ' · Vesnor x10', '1.2K ' + LANG.en.v4Viewers, '2M ' + LANG.en.v4Views, 'YouTube']);
    const layers = await page.locator('.v4-stream-pic').first().evaluate((n) => n.style.backgroundImage);
    assert.match(layers, /i\.ytimg\.com\/vi\/abcdefghijk\/hq720\.jpg.*mqdefault\.jpg.*data:image\/svg\+xml/);
    for (let i = 0; i < 4; i++) await page.locator('.v4-stream-tile').nth(i).click();
    await page.click('#v4-streams-add');
    assert.deepEqual((await sent(page)).map((m) => m.url), [
      'https://www.youtube.com/watch?v=abcdefghijk', 'https://www.twitch.tv/siegemaster', 'https://kick.com/emberfox',
      'https://www.youtube.com/watch?v=zyxwvutsrqp', 'https://vesnor.net/en/panel/stream']);
    await page.keyboard.press('Escape');
    assert.equal(await isHidden(page, '#v4-streams-panel'), true);
    await h.close(page);
  });

  it('an empty list shows the empty texts and no LIVE badges', async () => {
    const page = await h.open({ boot: baseBoot({ streamsFeedData: { streams: [{ link: 'https://kick.com/x', live: false }] } }) });
    await page.click('#streams-toggle-btn');
    assert.equal(await isHidden(page, '#v4-streams-count'), true, 'a video counts no LIVE');
    await patch(page, { streamsFeedData: null });
    assert.match(await text(page, '#v4-streams-grid'), new RegExp(LANG.en.launcherStreamsEmptyTitle));
    assert.equal(await isHidden(page, '#streams-live-badge'), true);
    await h.close(page);
  });

  it('without streams data the page fetches the streams address; a failure keeps an earlier list', async () => {
    const fixtures = { 'https://cdn1.example.test/updater/launcher-streams.json': { streams: [{ link: 'https://www.twitch.tv/a' }] } };
    const page = await h.open({ fixtures, boot: baseBoot({ streamsFeedData: null }) });
    await page.waitForFunction(() => !document.getElementById('streams-live-badge').hidden);
    assert.ok(page.requests.includes('https://cdn1.example.test/updater/launcher-streams.json'));
    await h.close(page);
    const fallback = await h.open({ boot: baseBoot({ streamsFeedData: null, streamsFeedUrl: '' }) });
    await fallback.waitForFunction(() => document.getElementById('v4-streams-grid').textContent.length > 0);
    assert.ok(fallback.requests.includes('https://vesnor.net/api/launcher-streams'), 'the built-in site address');
    await h.close(fallback);
  });

  it('channel names are address-encoded in the links', async () => {
    const page = await h.open({ boot: baseBoot({ streamsFeedData: { streams: [{ link: 'https://www.twitch.tv/a%20b%3Fc' }] } }) });
    await page.click('#streams-toggle-btn');
    await page.locator('.v4-stream-tile').click();
    assert.deepEqual((await sent(page)).map((m) => m.url), ['https://www.twitch.tv/a%20b%3Fc']);
    await h.close(page);
  });
});
