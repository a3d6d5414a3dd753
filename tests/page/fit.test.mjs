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
