// Text tables and lookup. The catalog comes with the boot payload.

const I18n = (() => {
  const { $, $$, el, clear, setText, isObject, hookList } = Dom;

  const I18N = { catalog: {}, code: 'en', flat: {}, flatEn: {} };
  // Later files add their own texts: after the static texts, and after the language menus are marked.
  const textsApplied = hookList();
  const langMarked = hookList();

  function i18nSetCatalog(catalog, code) {
    I18N.catalog = isObject(catalog) ? catalog : {};
    I18N.flatEn = isObject(I18N.catalog.en) ? I18N.catalog.en : {};
    i18nSetCode(code || 'en');
    buildLangMenus();
  }

  // ---- the languages: those of the catalog, each named by its own table

  function catalogLanguages() {
    return Object.keys(I18N.catalog)
      .filter((code) => isObject(I18N.catalog[code]))
      .map((code) => {
        const own = I18N.catalog[code];
        const name = typeof own.languageName === 'string' && own.languageName ? own.languageName : code;
        return { code, name };
      });
  }

  // The sidebar menu, the settings chooser and its form field list the catalog's languages.
  function buildLangMenus() {
    const languages = catalogLanguages();
    const menu = $('header-lang-dropdown') && $('header-lang-dropdown').querySelector('.lang-menu');
    const list = $('settings-lang-list');
    const select = $('lang-switcher');
    for (const box of [menu, list, select]) clear(box);
    for (const { code, name } of languages) {
      if (menu) menu.appendChild(el('li', { role: 'option', 'data-lang': code, tabindex: '0' }, name));
      if (list) list.appendChild(el('li', { role: 'option', 'data-lang': code, tabindex: '0' }, name));
      if (select) select.appendChild(el('option', { value: code }, name));
    }
  }

  function i18nSetCode(code) {
    I18N.code = code;
    I18N.flat = isObject(I18N.catalog[code]) ? I18N.catalog[code] : I18N.flatEn;
  }

  function t(key, vars) {
    let text = I18N.flat[key];
    if (typeof text !== 'string' || text === '') text = I18N.flatEn[key];
    if (typeof text !== 'string' || text === '') text = key;
    if (vars) {
      for (const name of Object.keys(vars)) text = text.split('{' + name + '}').join(String(vars[name]));
    }
    return text;
  }

  // A text when the catalog has the key, else the given fallback.
  function tOr(key, fallback) {
    const text = t(key);
    return text === key ? fallback : text;
  }

  // ---- texts from the host

  // The host marks every text it knows: the marker, the catalog key and, when the text has
  // values, one JSON object of them (a value may be marked in turn). A marked text is shown in
  // the window's language; any other text is shown exactly as it came: the page never guesses
  // a key from a text's words.
  const MARKER = '__qxi18n:';
  const VALUE_LIMIT = 84;

  function markedText(text) {
    const rest = text.slice(MARKER.length);
    const brace = rest.indexOf('{');
    if (brace >= 0) {
      try {
        const values = JSON.parse(rest.slice(brace));
        if (isObject(values)) return { key: rest.slice(0, brace), values };
      } catch {
        // not values: the whole rest is the key
      }
    }
    return { key: rest, values: null };
  }

  // A marked text's values are single lines from the host: each is kept to VALUE_LIMIT characters.
  function clipLine(text) {
    const chars = Array.from(text);
    return chars.length > VALUE_LIMIT ? chars.slice(0, VALUE_LIMIT - 1).join('') + '…' : text;
  }

  function shownText(value, clip, depth) {
    const text = value == null ? '' : String(value);
    if (!text || depth > 8 || !text.startsWith(MARKER)) return text;
    const found = markedText(text);
    if (!found.values) return t(found.key);
    const vars = {};
    for (const name of Object.keys(found.values)) {
      const shown = shownText(found.values[name], clip, depth + 1);
      vars[name] = clip ? clipLine(shown) : shown;
    }
    return t(found.key, vars);
  }

  function showText(value) {
    return shownText(value, true, 0);
  }

  // The same text with its values whole, as the host writes it into the journal.
  function showWholeText(value) {
    return shownText(value, false, 0);
  }

  function shortLangCode(code) {
    const own = I18N.catalog[code];
    const short = isObject(own) ? own.languageShort : null;
    return typeof short === 'string' && short ? short : String(code || '').toUpperCase();
  }

  function applyStaticTexts() {
    for (const node of $$('[data-i18n]')) {
      const key = node.getAttribute('data-i18n');
      const text = t(key);
      if (text !== key) setText(node, text);
    }
    for (const node of $$('[data-i18n-title]')) {
      const key = node.getAttribute('data-i18n-title');
      const text = t(key);
      if (text !== key) node.title = text;
    }
    // data-i18n-html is reserved for our own markup texts; catalog texts are shown as text here.
    for (const node of $$('[data-i18n-html]')) {
      const key = node.getAttribute('data-i18n-html');
      const text = t(key);
      if (text !== key) setText(node, text);
    }
    const settingsBtn = $('settings-btn-launcher');
    if (settingsBtn) settingsBtn.title = t('settings');
    const classic = $('client-classic');
    if (classic) classic.title = tOr('clientComingSoon', 'В разработке');
    const modsSearch = $('mods-search');
    if (modsSearch) modsSearch.placeholder = t('modsSearchPlaceholder');
    const alSearch = $('autologin-search');
    if (alSearch) alSearch.placeholder = t('autologinSearchPlaceholder');
    const sortLabel = $('mods-sort-label');
    if (sortLabel) setText(sortLabel, t('modsSortLabel'));
    document.documentElement.lang = I18N.code;
    textsApplied.run();
  }

  function markLangMenus(code) {
    const trigger = $('lang-dropdown-trigger');
    if (trigger) setText(trigger.querySelector('.lang-short'), shortLangCode(code));
    for (const opt of $$('#header-lang-dropdown [data-lang]')) {
      opt.classList.toggle('is-active', opt.getAttribute('data-lang') === code);
      opt.setAttribute('aria-selected', opt.getAttribute('data-lang') === code ? 'true' : 'false');
    }
    langMarked.run(code);
  }

  return {
    I18N, textsApplied, langMarked, i18nSetCatalog, i18nSetCode, t, tOr, showText, showWholeText, shortLangCode, applyStaticTexts,
    markLangMenus,
  };
})();
