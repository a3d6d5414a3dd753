// News, change log, hero, reader and the seen markers.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, SIDE_BY_SIDE, baseBoot, boot, patch, sent, takeSent, text, isHidden, scriptErrors, fnv, LANG } from './support.mjs';
import { newsData, changelogData } from './fixtures.mjs';

const h = harness(before, after);
const SEEN_KEY = 'vesnor_launcher_feed_seen_v1';

const titles = (page, id) => page.locator(`#${id} .v4-card-title`).allTextContents();
// The streams overlay is opened before the boot, so no card is watched (and marked seen) on its own.
async function openCovered(options) {
  const page = await h.open({ ...options, boot: false });
  await page.click('#streams-toggle-btn');
  await boot(page, options.boot);
  return page;
}

const clickCard = (page, sel) => page.locator(sel).first().dispatchEvent('click');

const feedBoot = (over = {}) => baseBoot({ deferFeeds: false, newsFeedData: newsData(), changelogFeedData: changelogData(), ...over });

describe('reading feeds', SIDE_BY_SIDE, () => {
  const shapes = [
    { name: 'news by language falls back to English', data: { news: { en: [{ id: 'e', title: 'EN' }], ru: [{ id: 'r', title: 'RU' }] } }, lang: 'uk', want: ['EN'] },
    { name: 'a language key of the top level', data: { uk: [{ id: 'u', title: 'UK' }], en: [{ id: 'e', title: 'EN' }] }, lang: 'uk', want: ['UK'] },
    { name: 'items', data: { items: [{ id: 'i', title: 'Item' }] }, lang: 'en', want: ['Item'] },
    { name: 'a plain array', data: [{ id: 'a', name: 'Named' }], lang: 'en', want: ['Named'] },
    { name: 'news as an array', data: { news: [{ id: 'a', subject: 'Subj' }] }, lang: 'en', want: ['Subj'] },
    { name: 'the first of ru, en, uk', data: { en: [{ id: 'e', title: 'EN' }], ru: [{ id: 'r', title: 'RU' }] }, lang: 'el', want: ['RU'] },
  ];
  for (const c of shapes) {
    it('news: ' + c.name, async () => {
      const page = await h.open({ boot: baseBoot({ deferFeeds: false, langCode: c.lang, newsFeedData: c.data }) });
      assert.deepEqual(await titles(page, 'news-container'), c.want);
      await h.close(page);
    });
  }

  it('change log: served shape, language fallback, body lines and footer', async () => {
    const page = await h.open({ boot: feedBoot({ langCode: 'ru' }) });
    assert.deepEqual(await titles(page, 'changelog-container'), ['Patch 2.4', 'Patch 2.3']);
    await page.locator('#changelog-container .v4-card').first().click();
    const paras = await page.locator('#v4-reader-text p').allTextContents();
    assert.deepEqual(paras, ['Fixed quest rewards\nRebalanced archers', 'The team']);
    await h.close(page);
  });

  it('a change-log card shows its first changes on lines of their own; a news card runs on', async () => {
    const page = await h.open({ boot: feedBoot() });
    const lines = (sel) => page.locator(sel).first().locator('.v4-card-text').evaluateAll((nodes) => nodes.map((n) => ({ text: n.textContent, top: n.getBoundingClientRect().top })));
    const changes = await lines('#changelog-container .v4-card');
    assert.deepEqual(changes.map((l) => l.text), ['Fixed quest rewards', 'Rebalanced archers']);
    assert.ok(changes[1].top > changes[0].top, 'one under the other');
    assert.equal((await lines('#news-container .v4-card')).length, 1);
    await h.close(page);
  });

  it('dates: short and full forms display alike, undated entries come last, newest first', async () => {
    const data = [
      { id: 'x', title: 'Undated' },
      { id: 'a', title: 'Short', date: '1.2.25' },
      { id: 'b', title: 'Full', date: '01.02.2025' },
      { id: 'c', title: 'Newer', date: '2025-03-01' },
    ];
    const page = await h.open({ boot: baseBoot({ deferFeeds: false, newsFeedData: data }) });
    await page.click('#news-more-btn');
    assert.deepEqual(await titles(page, 'news-container'), ['Newer', 'Short', 'Full', 'Undated']);
    const dates = await page.locator('#news-container .v4-card-date span:not(.v4-new-badge)').allTextContents();
    assert.deepEqual(dates.slice(1, 3), ['01.02.2025', '01.02.2025']);
    await h.close(page);
  });

  it('three cards when collapsed; the more button expands and collapses', async () => {
    const page = await h.open({ boot: feedBoot() });
    assert.equal(await page.locator('#news-container .v4-card').count(), 3);
    assert.equal(await text(page, '#news-more-btn'), LANG.en.v4AllNews);
    assert.equal(await isHidden(page, '#changelog-more-btn'), true);
    await page.click('#news-more-btn');
    assert.equal(await page.locator('#news-container .v4-card').count(), 4);
    assert.equal(await text(page, '#news-more-btn'), LANG.en.v4ShowLess);
    await h.close(page);
  });

  it('deferred feeds show loading until their patch; a null patch without address shows not found', async () => {
    const page = await h.open({ boot: baseBoot({ newsFeedUrl: 'https://cdn1.example.test/updater/news.json', changelogFeedUrl: 'https://cdn1.example.test/updater/changelog.json' }) });
    assert.equal(await text(page, '#news-container'), LANG.en.newsLoading);
    assert.equal(await text(page, '#changelog-container'), LANG.en.changelogLoading);
    assert.deepEqual(page.requests.filter((u) => u.includes('.json')), [], 'nothing fetched while deferred');
    await patch(page, { newsFeedData: newsData(), changelogFeedData: { changelog: { en: [] } } });
    assert.equal((await titles(page, 'news-container'))[0], 'Siege weekend begins');
    assert.match(await text(page, '#changelog-container'), new RegExp(LANG.en.changelogNotFoundTitle));
    await h.close(page);
  });

  it('without data the page fetches the address itself; a failure shows the load error', async () => {
    const fixtures = {
      'https://cdn1.example.test/updater/news.json': newsData(),
      'https://cdn1.example.test/updater/changelog.json': { __status: 500, body: 'oops' },
    };
    const page = await h.open({ fixtures, boot: baseBoot({ deferFeeds: false, newsFeedUrl: ' https://cdn1.example.test/updater/news.json ', changelogFeedUrl: 'https://cdn1.example.test/updater/changelog.json' }) });
    await page.waitForSelector('#news-container .v4-card');
    await page.waitForFunction((t) => document.getElementById('changelog-container').textContent.includes(t), LANG.en.changelogLoadErrorTitle);
    assert.match(await text(page, '#changelog-container'), new RegExp(LANG.en.changelogLoadErrorText.slice(0, 20)));
    await h.close(page);
  });

  it('a blank address shows not found and fetches nothing', async () => {
    const page = await h.open({ boot: baseBoot({ deferFeeds: false, newsFeedUrl: '   ' }) });
    assert.match(await text(page, '#news-container'), new RegExp(LANG.en.newsNotFoundText));
    assert.deepEqual(page.requests.filter((u) => u.includes('news')), []);
    await h.close(page);
  });

  it('an entry scheduled ten minutes ahead appears later without any patch', async () => {
    const now = new Date('2026-03-12T12:00:00Z');
    const data = [{ id: 'now', title: 'Now' }, { id: 'later', title: 'Later', publish_at: ' 2026-03-12T12:10:00Z ', date: '2026-03-12T12:10:00Z' }];
    const page = await h.open({ clock: now, boot: baseBoot({ deferFeeds: false, newsFeedData: data }) });
    assert.deepEqual(await titles(page, 'news-container'), ['Now']);
    await page.clock.fastForward('09:00');
    assert.deepEqual(await titles(page, 'news-container'), ['Now']);
    await page.clock.fastForward('01:02');
    await page.waitForFunction(() => document.querySelectorAll('#news-container .v4-card').length === 2);
    assert.deepEqual(await titles(page, 'news-container'), ['Later', 'Now']);
    await h.close(page);
  });
});

describe('hero', SIDE_BY_SIDE, () => {
  it('with 2 news and 12 change-log entries shows 10 entries; with none the welcome slide', async () => {
    const news = [{ id: 'a', title: 'A', date: '01.01.2026' }, { id: 'b', title: 'B', date: '02.01.2026' }];
    const changelog = Array.from({ length: 12 }, (_, i) => ({ title: 'C' + i, date: pad(i + 3) + '.01.2026', body: 'x' }));
    // The clock stands still, so the slide timer cannot move on between the reads on a slow machine.
    const now = new Date('2026-03-12T12:00:00Z');
    const page = await h.open({ clock: new Date(now.getTime() - 60000), pauseClock: now, boot: baseBoot({ deferFeeds: false, newsFeedData: news, changelogFeedData: changelog }) });
    assert.equal(await page.locator('#v4-hero-dots .v4-hero-dot').count(), 10);
    assert.equal(await text(page, '#v4-hero-counter'), '1/10');
    assert.equal(await text(page, '#v4-hero-title'), 'C11', 'newest first');
    await page.click('#v4-hero-next');
    assert.equal(await text(page, '#v4-hero-counter'), '2/10');
    await page.click('#v4-hero-prev');
    await page.click('#v4-hero-prev');
    assert.equal(await text(page, '#v4-hero-counter'), '10/10', 'wraps around');
    await h.close(page);

    const empty = await h.open({ boot: baseBoot({ deferFeeds: false }) });
    assert.equal(await text(empty, '#v4-hero-title'), 'Vesnor');
    assert.equal(await text(empty, '#v4-hero-text'), LANG.en.v4HeroWelcome);
    assert.equal(await isHidden(empty, '#v4-hero-more'), true);
    assert.equal(await empty.locator('.v4-hero-slide.is-fallback').count(), 1);
    assert.match(await empty.locator('.v4-hero-slide').getAttribute('data-art'), /^data:image\/svg\+xml/);
    await h.close(empty);
  });
});

function pad(n) {
  return (n < 10 ? '0' : '') + n;
}

describe('seen markers', SIDE_BY_SIDE, () => {
  it('opening an entry in the reader marks it seen at once and saves to the host after 350 ms', async () => {
    const page = await openCovered({ boot: feedBoot() });
    assert.equal(await page.locator('#news-container .v4-card').first().locator('.v4-new-badge').count(), 1);
    await clickCard(page, '#news-container .v4-card');
    assert.equal(await isHidden(page, '#v4-reader'), false);
    assert.equal(await text(page, '#v4-reader-title'), 'Siege weekend begins');
    assert.equal(await page.locator('#news-container .v4-card').first().locator('.v4-new-badge').count(), 0);
    assert.equal(await page.locator('#v4-hero-date .v4-new-badge').count(), 0, 'hero slide of the same entry');
    const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), SEEN_KEY));
    assert.equal(stored.news['n:id:n1'], 1);
    const msg = await page.waitForFunction(() => window.__sent.find((m) => m.cmd === 'feed_seen_save'));
    const saved = await msg.jsonValue();
    assert.deepEqual(Object.keys(saved.payload).sort(), ['changelog', 'mods', 'news']);
    assert.equal(saved.payload.news['n:id:n1'], 1);
    await page.click('#v4-reader-open');
    assert.deepEqual((await sent(page)).filter((m) => m.cmd === 'open_url'), [{ cmd: 'open_url', url: 'https://vesnor.example/news/1' }]);
    await page.keyboard.press('Escape');
    assert.equal(await isHidden(page, '#v4-reader'), true);
    await h.close(page);
  });

  it('unread badges count the recorded fingerprints not yet seen; storage of an older load survives the boot', async () => {
    const storage = { [SEEN_KEY]: JSON.stringify({ news: { 'n:id:n1': 1, 'n:id:n2': 1 }, changelog: {}, mods: {} }) };
    const page = await openCovered({ storage, boot: feedBoot({ feedSeen: { news: { 'n:id:n3': 1, 'n:id:n9': 0 }, changelog: {}, mods: {} } }) });
    assert.equal(await text(page, '#news-unread-badge'), '1');
    assert.equal(await page.locator('#news-unread-badge').getAttribute('class'), 'v4-unread is-visible is-pulse');
    assert.equal(await text(page, '#changelog-unread-badge'), '2');
    await h.close(page);
  });

  it('the count shows 99+ above 99', async () => {
    const many = Array.from({ length: 120 }, (_, i) => ({ id: 'm' + i, title: 'T' + i }));
    const page = await h.open({ boot: baseBoot({ deferFeeds: false, newsFeedData: many }) });
    assert.equal(await text(page, '#news-unread-badge'), '99+');
    await h.close(page);
  });

  it('cards seen in the home view are marked after a short delay, none while an overlay covers it', async () => {
    const page = await openCovered({ boot: feedBoot() });
    await page.evaluate(() => new Promise((r) => setTimeout(r, 900)));
    assert.equal(await text(page, '#news-unread-badge'), '4', 'nothing is watched under an overlay');
    await page.click('#v4-streams-close');
    await page.waitForFunction(() => document.getElementById('news-unread-badge').textContent !== '4');
    const msg = await (await page.waitForFunction(() => window.__sent.find((m) => m.cmd === 'feed_seen_save'))).jsonValue();
    assert.ok(Object.keys(msg.payload.news).length >= 1);
    await h.close(page);
  });

  it('fingerprints: one id is one marker; without id the text within its first 800 code units counts', async () => {
    const base = 'x'.repeat(800);
    const cases = [
      { entry: { id: ' same ', title: 'A' }, fp: 'n:id:same' },
      { entry: { title: 'T', description: base + 'tail', date: '01.01.2026', link: 'https://l.example' }, fp: 'n:h:' + fnv('01.01.2026\nT\n' + base + '\nhttps://l.example') },
      { entry: { name: 'N', text: 'body' }, fp: 'n:h:' + fnv('\nN\nbody\n') },
    ];
    for (const c of cases) {
      const page = await openCovered({ boot: baseBoot({ deferFeeds: false, newsFeedData: [c.entry, { ...c.entry }] }) });
      await clickCard(page, '#news-container .v4-card');
      const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), SEEN_KEY));
      assert.deepEqual(Object.keys(stored.news), [c.fp]);
      assert.equal(await page.locator('#news-container .v4-new-badge').count(), 0, 'both copies are the same entry');
      await h.close(page);
    }
    const cl = await openCovered({ boot: baseBoot({ deferFeeds: false, changelogFeedData: [{ date: 'd', title: 't', body: 'b', footer: 'f' }] }) });
    await clickCard(cl, '#changelog-container .v4-card');
    const stored = JSON.parse(await cl.evaluate((k) => localStorage.getItem(k), SEEN_KEY));
    assert.deepEqual(Object.keys(stored.changelog), ['c:h:' + fnv('d\nt\nb\nf')]);
    await h.close(cl);
  });

  it('a storage that throws changes nothing visible and the host still gets the markers', async () => {
    const page = await h.open({ throwingStorage: true, boot: feedBoot() });
    await page.locator('#news-container .v4-card').first().click();
    await page.waitForFunction(() => window.__sent.some((m) => m.cmd === 'feed_seen_save'));
    await page.keyboard.press('Escape');
    await page.click('#auto-login-btn');
    await patch(page, { autologin: { visible: true, store: { folders: [], accounts: [{ id: 'a', login: 'l', password: 'p' }] } } });
    assert.equal(await page.locator('.al-account').count(), 1);
    assert.deepEqual(scriptErrors(page), []);
    await h.close(page);
  });
});
