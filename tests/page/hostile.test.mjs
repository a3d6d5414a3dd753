// Markup, scripts and javascript: addresses in every remote field stay inert text.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, SIDE_BY_SIDE, baseBoot, patch, sent, settle, scriptErrors } from './support.mjs';
import { EVIL, EVIL_URL } from './fixtures.mjs';

const h = harness(before, after);

function evilBoot() {
  const news = { id: EVIL, title: EVIL, description: EVIL, date: EVIL, link: EVIL_URL, image: EVIL_URL };
  const news2 = { title: EVIL, text: EVIL, link: ' JavaScript:alert(1)', image_url: 'data:text/html,<script>1</script>' };
  const change = { title: EVIL, body: EVIL, footer: EVIL, date: EVIL, link: EVIL_URL, image: 'vbscript:x' };
  return baseBoot({
    projectTitle: EVIL,
    versionText: EVIL,
    deferFeeds: false,
    newsFeedData: [news, news2],
    changelogFeedData: [change],
    backgroundImageUrl: EVIL_URL,
    backgroundDataUrl: 'data:text/html;base64,PHNjcmlwdD4=',
    logoDataUrl: EVIL_URL,
    urls: { account: EVIL_URL, register: EVIL, forum: 'file:///etc/passwd', support: '//evil.example', donate: EVIL_URL, telegram: EVIL_URL, discord: EVIL },
    updateMirrors: [{ name: EVIL, url: EVIL_URL }],
    streamsFeedData: { streams: [
      { link: 'https://www.twitch.tv/' + encodeURIComponent('<b>x</b>'), name: EVIL, title: EVIL, channel: EVIL, avatar: EVIL_URL, preview: EVIL_URL, server: EVIL, viewers: 5, live: true },
      { link: EVIL_URL, name: EVIL },
      { url: 'https://www.youtube.com/watch?v=' + encodeURIComponent('"><img>') },
    ] },
    modsSnapshot: { catalog: { client: 'interlude', mods: [{
      id: EVIL, revision: EVIL, title: { en: EVIL }, description: { en: EVIL }, details: { en: '# ' + EVIL + '\n- ' + EVIL },
      image_url: EVIL_URL, version: EVIL, author: EVIL, download_size: 10, target_paths: [EVIL],
      screenshots: [{ url: EVIL_URL, thumb_url: EVIL_URL }, { url: 'https://img.example.test/ok.png', thumb_url: EVIL_URL }],
    }] }, state: { active: [] }, install_blockers: {} },
  });
}

const evilServers = {
  groups: [{ key: 'g', title: EVIL, sub: EVIL }],
  rows: [
    { status: EVIL, status_label: EVIL, display: { name: EVIL, rate: EVIL }, href: EVIL_URL, icon_class: '"><script>window.__pwned=1</script>', accent: '1, 2, 3; background: url(javascript:x)', emblem_url: EVIL_URL, group: 'g', card: { online_label: EVIL, online: true, subs: [{ type: 'lang', text: EVIL }], timer: { iso: EVIL, label: EVIL } } },
    { status: 'NEW', display: { single_label: EVIL }, href: 'javascript:void(0)', present: { name: EVIL, rate: EVIL, tag: EVIL, tail: EVIL, meta: EVIL, state: EVIL, state_label: EVIL, timer: { iso: EVIL, label: EVIL } } },
  ],
};

const plainEvilServers = { rows: [{ status: 'MAIN', display: { name: EVIL }, href: EVIL_URL, icon_class: 'fa-solid x"onmouseover="y', secondaries: [{ type: 'lang', text: EVIL }, { type: 'starts_at', caption: EVIL, countdown_to_iso: EVIL }], bonus_timer: true, bonus_until_iso: EVIL }] };

async function assertInert(page) {
  const report = await page.evaluate(() => {
    const all = Array.from(document.querySelectorAll('*'));
    return {
      pwned: window.__pwned === 1,
      scripts: document.querySelectorAll('script').length,
      handlers: all.filter((n) => Array.from(n.attributes).some((a) => /^on/i.test(a.name))).map((n) => n.outerHTML.slice(0, 80)),
      badUrls: all.flatMap((n) => ['href', 'src'].map((a) => n.getAttribute(a)).filter((v) => v && v !== '#' && !/^(https?:|data:image\/|blob:http)/i.test(v))),
      badStyles: all.map((n) => n.getAttribute('style') || '').filter((s) => /javascript:|data:text/i.test(s)),
      foreignTags: all.filter((n) => ['IFRAME', 'OBJECT', 'EMBED', 'IMG'].includes(n.tagName) && !n.getAttribute('src') && !n.id && !n.className || (n.tagName === 'B' && !n.className)).length,
      iconClasses: Array.from(document.querySelectorAll('i')).map((n) => n.className).filter((c) => !/^[A-Za-z0-9 -]*$/.test(c)),
    };
  });
  assert.deepEqual(report, { pwned: false, scripts: 1, handlers: [], badUrls: [], badStyles: [], foreignTags: 0, iconClasses: [] });
}

describe('hostile input', SIDE_BY_SIDE, () => {
  it('boot, feeds, streams, mods, servers, dialogs and progress show markup as text and post nothing', async () => {
    const page = await h.open({ boot: evilBoot() });
    await patch(page, { homeHeroServers: evilServers });
    await patch(page, {
      statusText: EVIL, fileLabel: EVIL, logText: EVIL, filesCount: EVIL, speedLabel: EVIL, downloadedLabel: EVIL,
      activeFiles: [{ path: EVIL, percent: EVIL, downloaded_text: EVIL, speed_text: EVIL }],
      modal: { visible: true, title: EVIL, message: EVIL, hint: EVIL, primary: EVIL, secondary: EVIL, mirrorChoices: [{ name: EVIL, url: EVIL_URL }] },
      modProgress: { id: EVIL, percent: 5, status: EVIL },
    });
    await settle(page);
    assert.ok((await page.locator('#project-title').textContent()).includes('<script>'), 'shown as text');
    assert.equal(await page.locator('#news-container .v4-card').count(), 2);
    await assertInert(page);

    // every clickable thing: nothing outside http(s) is ever posted
    await page.click('#app-modal-secondary');
    await patch(page, { modal: { visible: false } });
    for (const sel of ['.v4-link-btn', '.v4-bottom-icon', '.v4-bottom-legend']) {
      for (const node of await page.locator(sel).all()) await node.dispatchEvent('click');
    }
    for (const node of await page.locator('#server-panel [data-href]').all()) await node.dispatchEvent('click');
    await page.locator('#news-container .v4-card').first().dispatchEvent('click');
    await page.locator('#v4-reader-open').dispatchEvent('click');
    await page.keyboard.press('Escape');
    await page.click('#streams-toggle-btn');
    for (const node of await page.locator('.v4-stream-tile').all()) await node.dispatchEvent('click');
    await page.click('#mods-toggle-btn');
    await page.locator('.mod-details-btn').first().click();
    await page.locator('.mod-gallery-main').click();
    await page.keyboard.press('Escape');
    await page.click('#settings-btn-launcher');
    await assertInert(page);
    const urls = (await sent(page)).filter((m) => m.cmd === 'open_url').map((m) => m.url);
    for (const u of urls) assert.match(u, /^https?:\/\//, u);
    assert.ok(urls.includes('https://www.twitch.tv/%3Cb%3Ex%3C%2Fb%3E'), 'the channel name is address-encoded: ' + urls.join(' '));
    assert.deepEqual(scriptErrors(page), []);
    await h.close(page);
  });

  it('the plain server list and the autologin panel stay inert too', async () => {
    const page = await h.open();
    await patch(page, { homeHeroServers: plainEvilServers });
    await page.click('#auto-login-btn');
    await patch(page, { autologin: { visible: true, store: { folders: [{ id: EVIL, name: EVIL, order: 0 }], accounts: [{ id: EVIL, folder_id: EVIL, title: EVIL, login: EVIL, password: EVIL, order: 0 }] } } });
    await settle(page);
    await assertInert(page);
    assert.ok((await page.locator('.al-account-title').textContent()).includes('<img'));
    for (const node of await page.locator('#server-panel [data-href]').all()) await node.dispatchEvent('click');
    assert.deepEqual((await sent(page)).filter((m) => m.cmd === 'open_url'), []);
    await h.close(page);
  });

  it('remote names of built-in object members ("__proto__", "constructor", "toString") are unknown values, not table entries', async () => {
    const mod = (id) => ({ id, revision: 1, title: { en: 'Mod ' + id }, description: { en: 'x' }, download_size: 2048 });
    const page = await h.open({ boot: baseBoot({ modsSnapshot: {
      catalog: { client: 'interlude', mods: ['__proto__', 'constructor', 'toString'].map(mod) }, install_blockers: {}, state: { active: [] },
    } }) });
    // a server emblem key
    await patch(page, { homeHeroServers: { rows: ['__proto__', 'constructor', 'toString'].map((emblem) => ({ status: 'MAIN', display: { name: emblem }, emblem })) } });
    assert.equal(await page.locator('#server-panel .v4-srv-row').count(), 3);
    assert.equal(await page.locator('#server-panel .v4-srv-emblem').count(), 0);
    assert.equal(await page.locator('#server-panel .v4-srv-row > .v4-srv-icon').count(), 3, 'the plain icon stands in');
    // a tile state (a card makes the list grouped; the tile is drawn from "present")
    await patch(page, { homeHeroServers: { rows: ['__proto__', 'constructor', 'toString'].map((state) => ({ status: 'NEW', display: { name: state }, card: {}, present: { name: state, state } })) } });
    assert.deepEqual(await page.locator('#server-panel .v4-tile-state').allTextContents(), ['SOON', 'SOON', 'SOON']);
    assert.equal(await page.locator('#server-panel .v4-tile.state-soon').count(), 3);
    // a mod id looked up among the install blockers
    await page.click('#mods-toggle-btn');
    assert.equal(await page.locator('#mods-grid .mod-card').count(), 3);
    for (const status of await page.locator('#mods-grid .mod-status').allTextContents()) assert.equal(status, '2 KB');
    for (const btn of await page.locator('#mods-grid .mod-action').all()) assert.equal(await btn.isDisabled(), false);
    assert.deepEqual(scriptErrors(page), []);
    await h.close(page);
  });
});
