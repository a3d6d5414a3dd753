// Texts that must stay readable in every language and window size: the
// sidebar's texts inside their boxes, the hero's brand text over its scene.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, SIDE_BY_SIDE, baseBoot, settle, LANG, partOf } from './support.mjs';

const h = harness(before, after);

const LANGUAGES = Object.keys(LANG).sort();
const SIZES = [{ width: 900, height: 560 }, { width: 1600, height: 1000 }];

// Every visible text of the sidebar whose box runs out of a box that holds
// it: a button, anything that clips, or the sidebar itself (sideways; a list
// that scrolls may hold more than it shows, but never wider than it is).
function textsOutOfTheirBoxes() {
  const side = document.querySelector('.v4-side');
  const out = [];
  const walker = document.createTreeWalker(side, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim()) continue;
    const parent = node.parentElement;
    if (!parent.checkVisibility({ visibilityProperty: true, opacityProperty: false })) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const text = range.getBoundingClientRect();
    if (!text.width || !text.height) continue;
    let scrolled = false;
    for (let box = parent; box; box = box.parentElement) {
      const style = getComputedStyle(box);
      const clips = style.overflowX !== 'visible';
      const isButton = box.tagName === 'BUTTON';
      if (box === side || clips || isButton) {
        const r = box.getBoundingClientRect();
        const sideways = text.left < r.left - 1 || text.right > r.right + 1;
        scrolled = scrolled || style.overflowY === 'auto' || style.overflowY === 'scroll';
        const upright = !scrolled && (text.top < r.top - 1 || text.bottom > r.bottom + 1);
        if (sideways || upright) {
          out.push(`"${node.textContent.trim()}" out of ${box.tagName.toLowerCase()}.${[...box.classList].join('.')}`);
          break;
        }
      }
      if (box === side) break;
    }
  }
  return out;
}

describe('sidebar texts', SIDE_BY_SIDE, () => {
  const cases = [];
  for (const lang of LANGUAGES) for (const size of SIZES) cases.push({ lang, size });
  for (const { lang, size } of partOf(cases)) {
    it(`${lang} at ${size.width}×${size.height}: every text inside its box`, async () => {
      const page = await h.open({ viewport: size, boot: baseBoot({ langCode: lang }) });
      await page.evaluate(() => document.querySelectorAll('.v4-links [hidden]').forEach((n) => n.removeAttribute('hidden')));
      await settle(page);
      assert.deepEqual(await page.evaluate(textsOutOfTheirBoxes), []);
      // Busy, the update button gives way to Stop.
      await page.evaluate(() => window.LauncherUI.applyPatch({ updateRunning: true }));
      await settle(page);
      assert.deepEqual(await page.evaluate(textsOutOfTheirBoxes), []);
      await h.close(page);
    });
  }
});

// The contrast of the brand text's colour with every pixel behind it: the
// hero is shot with the text made transparent, and each pixel of each line's
// box is compared with the colour the text would have over it.
async function brandContrast(page) {
  const lines = page.locator('.v4-hero-brand-title, .v4-hero-brand-sub');
  const boxes = [];
  for (let i = 0; i < await lines.count(); i++) {
    const line = lines.nth(i);
    boxes.push({ box: await line.boundingBox(), color: await line.evaluate((n) => getComputedStyle(n).color) });
  }
  const hide = await page.addStyleTag({ content: '.v4-hero-brand-title, .v4-hero-brand-sub { color: transparent !important; text-shadow: none !important; }' });
  await settle(page);
  const shots = [];
  for (const { box } of boxes) shots.push((await page.screenshot({ clip: box })).toString('base64'));
  await hide.evaluate((n) => n.remove());
  return page.evaluate(async ({ boxes, shots }) => {
    const channel = (c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    const luminance = ([r, g, b]) => 0.2126 * channel(r / 255) + 0.7152 * channel(g / 255) + 0.0722 * channel(b / 255);
    const ratio = (a, b) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    const worst = [];
    for (let i = 0; i < boxes.length; i++) {
      const [r, g, b, a = 1] = boxes[i].color.match(/[\d.]+/g).map(Number);
      const img = new Image();
      img.src = 'data:image/png;base64,' + shots[i];
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const px = ctx.getImageData(0, 0, img.width, img.height).data;
      let least = Infinity;
      for (let p = 0; p < px.length; p += 4) {
        const under = [px[p], px[p + 1], px[p + 2]];
        const text = [r, g, b].map((c, k) => a * c + (1 - a) * under[k]);
        least = Math.min(least, ratio(luminance(text), luminance(under)));
      }
      worst.push(Math.round(least * 100) / 100);
    }
    return worst;
  }, { boxes, shots });
}

describe('hero brand text', SIDE_BY_SIDE, () => {
  for (const size of [{ width: 900, height: 560 }, { width: 1280, height: 800 }, { width: 1600, height: 1000 }]) {
    it(`reads at least 4.5:1 against the scene at ${size.width}×${size.height}`, async () => {
      const page = await h.open({ viewport: size });
      await page.waitForFunction(() => document.querySelector('.v4-hero-slide.is-active, .v4-hero-slides > *') != null);
      await settle(page);
      const ratios = await brandContrast(page);
      assert.equal(ratios.length, 2);
      for (const r of ratios) assert.ok(r >= 4.5, `contrast ${ratios.join(', ')}`);
      await h.close(page);
    });
  }
});
