// The languages the page offers come from one table, the catalog: every language object in it,
// named by its own "languageName" and shortened by its "languageShort". The sidebar menu, the
// settings chooser and its form field list the same languages in the same order.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, SIDE_BY_SIDE, baseBoot, takeSent, text, LANG } from './support.mjs';

const h = harness(before, after);

const menus = (page) => page.evaluate(() => ({
  sidebar: Array.from(document.querySelectorAll('#header-lang-dropdown .lang-menu [data-lang]')).map((li) => [li.getAttribute('data-lang'), li.textContent]),
  chooser: Array.from(document.querySelectorAll('#settings-lang-list [data-lang]')).map((li) => [li.getAttribute('data-lang'), li.textContent]),
  field: Array.from(document.querySelectorAll('#lang-switcher option')).map((o) => [o.value, o.textContent]),
}));

// A catalog with one more language: the page offers it with no change of its own.
const withExtra = () => ({ ...LANG, xx: { ...LANG.en, languageName: 'Extra', languageShort: 'XX', settings: 'Xettings' } });

describe('languages', SIDE_BY_SIDE, () => {
  const CASES = [
    { name: 'the built-in catalog', catalog: () => LANG, code: 'uk' },
    { name: 'a catalog with one more language', catalog: withExtra, code: 'xx' },
  ];
  for (const c of CASES) {
    it(`every menu lists the catalog's languages: ${c.name}`, async () => {
      const catalog = c.catalog();
      const want = Object.keys(catalog).map((code) => [code, catalog[code].languageName]);
      const page = await h.open({ boot: baseBoot({ langCatalog: catalog, langCode: c.code }) });
      assert.deepEqual(await menus(page), { sidebar: want, chooser: want, field: want });
      assert.equal(await text(page, '#lang-dropdown-trigger .lang-short'), catalog[c.code].languageShort);
      assert.equal(await page.getAttribute(`#header-lang-dropdown [data-lang="${c.code}"]`, 'aria-selected'), 'true');
      await h.close(page);
    });
  }

  it('the six languages of the catalog each name themselves', () => {
    assert.deepEqual(Object.keys(LANG), ['el', 'en', 'es', 'pt', 'ru', 'uk']);
    const names = Object.values(LANG).map((table) => table.languageName);
    assert.deepEqual(names, ['Ελληνικά', 'English', 'Español', 'Português', 'Русский', 'Українська']);
    assert.deepEqual(Object.values(LANG).map((table) => table.languageShort), ['EL', 'EN', 'ES', 'PT', 'RU', 'UA']);
  });

  it('a language chosen from a built menu goes to the host; the settings chooser shows its name', async () => {
    const page = await h.open({ boot: baseBoot({ langCatalog: withExtra(), langCode: 'en' }) });
    await takeSent(page);
    await page.hover('#header-lang-dropdown');
    await page.click('#header-lang-dropdown [data-lang="es"]');
    assert.deepEqual(await takeSent(page), [{ cmd: 'set_language', code: 'es' }]);
    await page.evaluate(() => window.LauncherUI.applyPatch({ setLang: 'xx', syncHeaderLang: 'xx' }));
    await page.click('#settings-btn-launcher');
    assert.equal(await text(page, '#settings-lang-current'), 'Extra');
    assert.equal(await page.inputValue('#lang-switcher'), 'xx');
    await h.close(page);
  });
});
