// The hero of the home view and the game-server tiles under it: no text is cut
// by its box or by the hero, at the smallest window and at a large one, with
// long English and Russian titles, texts and count-downs.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, SIDE_BY_SIDE, baseBoot, patch, settle } from './support.mjs';
import { PIC } from './fixtures.mjs';

const h = harness(before, after);

const SIZES = [{ width: 900, height: 560 }, { width: 1600, height: 1000 }];

const IN_3_DAYS = new Date(Date.now() + (3 * 86400 + 16 * 3600 + 47 * 60) * 1000).toISOString();

function longNews() {
  return {
    news: {
      en: [
        { id: 'e1', title: "The project's winter festival opens: quests, rewards and a journey across every region of the world", description: "A sample news entry of the demo server. A real feed would announce an event here: dates, rewards and a link to the details on the project's site. Jolly jugglers join jumping jesters.", date: '12.12.2026' },
        { id: 'e2', title: 'Siege weekend: pick your gate', description: 'Gates open at eight; bring jagged pikes and your guild.', date: '05.12.2026', image: PIC },
      ],
      ru: [
        { id: 'r1', title: 'Зимний фестиваль проекта открывается: задания, награды и путешествие по всем регионам Йорвика', description: 'Это пример новости демо-сервера. В настоящей ленте здесь был бы анонс события: даты, награды и ссылка на подробности на сайте проекта. Йод, щука, ёж.', date: '12.12.2026' },
        { id: 'r2', title: 'Осадные выходные: выбирайте ворота', description: 'Ворота откроются в восемь; берите щиты и гильдию.', date: '05.12.2026', image: PIC },
      ],
    },
  };
}

function countdownServers(lang) {
  const opens = lang === 'ru' ? 'Открытие через' : 'Opens in';
  return {
    groups: [{ key: 'il', title: 'Interlude', sub: lang === 'ru' ? 'Классические рейты' : 'Classic rates' }],
    rows: [
      { status: 'SOON', group: 'il', display: { name: lang === 'ru' ? 'Морозная крепость x25 NEW' : 'Frostgarde Citadel x25 NEW' }, card: { subs: [{ type: 'starts_at', caption: opens, countdown_to_iso: IN_3_DAYS }] } },
      { status: 'SOON', group: 'il', display: { name: 'Ember x50' }, card: { timer: { label: opens, iso: IN_3_DAYS } } },
      { status: 'SOON', group: 'il', display: { name: 'Dragon' }, present: { name: 'Dragon', rate: 'x100', state: 'soon', meta: 'Soon', timer: { iso: IN_3_DAYS, label: opens } } },
    ],
  };
}

// Every text under `root` that is cut: a line shown only in part by a box
// that hides what leaves it (overflow hidden: its own, a line clamp's, the
// tile's, the hero's; lines wholly outside are hidden, not cut), and every
// text box that reaches outside its frame, the nearest `frame` around it
// (else `root`).
function cutTexts({ root: rootSelector, frame: frameSelector }) {
  const root = document.querySelector(rootSelector);
  const cut = [];
  const shown = (node) => node.getClientRects().length > 0 && getComputedStyle(node).visibility !== 'hidden';
  const hides = (node) => ['hidden', 'clip'].includes(getComputedStyle(node).overflowY);
  for (const node of root.querySelectorAll('*')) {
    const texts = Array.from(node.childNodes).filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    if (!texts.length || !shown(node)) continue;
    const frameNode = node.closest(frameSelector) || root;
    const box = node.getBoundingClientRect();
    const frame = frameNode.getBoundingClientRect();
    const name = (node.id ? '#' + node.id : node.className) + ' "' + node.textContent.trim().slice(0, 24) + '"';
    if (box.top < frame.top - 0.5 || box.bottom > frame.bottom + 0.5 || box.left < frame.left - 0.5 || box.right > frame.right + 0.5) {
      cut.push(name + ' outside its frame');
    }
    const clips = [];
    for (let n = node; n; n = n.parentElement) {
      if (hides(n)) clips.push(n.getBoundingClientRect());
      if (n === frameNode) break;
    }
    for (const text of texts) {
      const range = document.createRange();
      range.selectNodeContents(text);
      for (const line of range.getClientRects()) {
        const outside = (clip) => line.top >= clip.bottom - 0.5 || line.bottom <= clip.top + 0.5;
        if (line.width === 0 || clips.some(outside)) continue;
        if (clips.some((clip) => line.bottom > clip.bottom + 0.5 || line.top < clip.top - 0.5)) cut.push(name + ' line cut at ' + Math.round(line.top));
      }
    }
  }
  return cut;
}

// Boxes of the hero that overlap: the body, the picture, the navigation and the counter.
function heroOverlaps() {
  const boxes = ['.v4-hero-body', '#v4-hero-pic', '.v4-hero-nav'].map((s) => [s, document.querySelector(s)])
    .filter(([, n]) => n.getClientRects().length > 0).map(([s, n]) => [s, n.getBoundingClientRect()]);
  const out = [];
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, ra] = boxes[i];
      const [b, rb] = boxes[j];
      if (ra.left < rb.right - 0.5 && rb.left < ra.right - 0.5 && ra.top < rb.bottom - 0.5 && rb.top < ra.bottom - 0.5) out.push(a + ' over ' + b);
    }
  }
  return out;
}

describe('hero text fits', SIDE_BY_SIDE, () => {
  for (const size of SIZES) {
    for (const lang of ['en', 'ru']) {
      it(`${size.width} x ${size.height}, ${lang}: every slide's date, title, text, button and counter are whole`, async () => {
        const page = await h.open({ viewport: size, boot: baseBoot({ langCode: lang, deferFeeds: false, newsFeedData: longNews() }) });
        await settle(page);
        for (let slide = 0; slide < 2; slide++) {
          assert.deepEqual(await page.evaluate(cutTexts, { root: '#v4-hero', frame: '#v4-hero' }), [], `slide ${slide + 1}`);
          assert.deepEqual(await page.evaluate(heroOverlaps), [], `slide ${slide + 1}`);
          await page.click('#v4-hero-next');
          await settle(page);
        }
        await h.close(page);
      });

      it(`${size.width} x ${size.height}, ${lang}: the count-downs of the server tiles are whole`, async () => {
        const page = await h.open({ viewport: size, boot: baseBoot({ langCode: lang }) });
        await patch(page, { homeHeroServers: countdownServers(lang) });
        await settle(page);
        // Each count-down lies whole inside its line, which hides what leaves it.
        const countdowns = await page.locator('#server-panel .v4-countdown').evaluateAll((nodes) => nodes.map((n) => {
          const box = n.getBoundingClientRect();
          const line = n.parentElement.getBoundingClientRect();
          return { text: n.textContent, whole: box.width > 0 && box.left >= line.left - 0.5 && box.right <= line.right + 0.5 };
        }));
        assert.equal(countdowns.length, 3);
        for (const c of countdowns) assert.ok(c.whole && /\d\d:\d\d:\d\d$/.test(c.text), JSON.stringify(c));
        assert.deepEqual(await page.evaluate(cutTexts, { root: '#server-panel', frame: '.v4-tile' }), []);
        await h.close(page);
      });
    }
  }

  it('the slide counter has a backing of its own and stays clear of the picture', async () => {
    const page = await h.open({ viewport: { width: 1600, height: 1000 }, boot: baseBoot({ deferFeeds: false, newsFeedData: longNews() }) });
    await page.click('#v4-hero-next');
    await settle(page);
    assert.equal(await page.locator('#v4-hero').getAttribute('class'), 'v4-hero has-pic');
    const look = await page.evaluate(() => {
      const counter = document.getElementById('v4-hero-counter');
      const a = counter.getBoundingClientRect();
      const b = document.getElementById('v4-hero-pic').getBoundingClientRect();
      return { backing: getComputedStyle(counter).backgroundColor, apart: a.top >= b.bottom || a.right <= b.left };
    });
    assert.notEqual(look.backing, 'rgba(0, 0, 0, 0)');
    assert.equal(look.apart, true);
    await h.close(page);
  });
});
