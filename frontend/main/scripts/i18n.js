// Text tables and lookup. The catalog comes with the boot payload.

const I18n = (() => {
  const { $, $$, setText, isObject, hookList } = Dom;

  const I18N = { catalog: {}, code: 'en', flat: {}, flatEn: {} };
  const LANG_SHORT = { ru: 'RU', en: 'EN', uk: 'UA' };
  const LANG_MENU_CODES = ['ru', 'uk', 'en'];
  // Later files add their own texts: after the static texts, and after the language menus are marked.
  const textsApplied = hookList();
  const langMarked = hookList();

  function i18nSetCatalog(catalog, code) {
    I18N.catalog = isObject(catalog) ? catalog : {};
    I18N.flatEn = isObject(I18N.catalog.en) ? I18N.catalog.en : {};
    i18nSetCode(code || 'en');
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

  // The host sends some texts as catalog keys: the marker, the key and, when the text has
  // values, one JSON object of them. Others come as its jobs write them, in Russian; the
  // Russian catalog names those it knows. Both are shown in the window's language; any other
  // text is shown as it came.
  const MARKER = '__qxi18n:';
  const VALUE_LIMIT = 84;
  const KNOWN = { catalog: null, exact: new Map(), patterns: [] };

  function markedText(text) {
    const rest = text.slice(MARKER.length);
    const brace = rest.indexOf('{');
    if (brace >= 0) {
      try {
        const values = JSON.parse(rest.slice(brace));
        if (isObject(values)) return { key: rest.slice(0, brace), values, marked: true };
      } catch {
        // not values: the whole rest is the key
      }
    }
    return { key: rest, values: null, marked: true };
  }

  function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }

  // The Russian texts as a lookup: whole texts, and patterns for those with values (the more
  // fixed text a pattern has, the sooner it is tried). One made of values alone would match anything.
  function knownTexts() {
    if (KNOWN.catalog === I18N.catalog) return KNOWN;
    KNOWN.catalog = I18N.catalog;
    KNOWN.exact = new Map();
    KNOWN.patterns = [];
    const ru = isObject(I18N.catalog.ru) ? I18N.catalog.ru : {};
    for (const key of Object.keys(ru)) {
      const text = ru[key];
      if (typeof text !== 'string' || !text) continue;
      const parts = text.split(/\{([A-Za-z_]+)\}/);
      if (parts.length === 1) {
        if (!KNOWN.exact.has(text)) KNOWN.exact.set(text, key);
        continue;
      }
      const fixed = parts.filter((_, i) => i % 2 === 0);
      if (!/\p{L}/u.test(fixed.join(''))) continue;
      const names = parts.filter((_, i) => i % 2 === 1);
      const re = new RegExp('^' + fixed.map(escapeRegExp).join('([\\s\\S]*?)') + '$');
      KNOWN.patterns.push({ key, names, re, weight: fixed.join('').length });
    }
    KNOWN.patterns.sort((a, b) => b.weight - a.weight);
    return KNOWN;
  }

  function knownText(text) {
    const known = knownTexts();
    const key = known.exact.get(text);
    if (key) return { key, values: null, marked: false };
    for (const pattern of known.patterns) {
      const m = pattern.re.exec(text);
      if (!m) continue;
      const values = {};
      pattern.names.forEach((name, i) => { values[name] = m[i + 1]; });
      return { key: pattern.key, values, marked: false };
    }
    return null;
  }

  // A marked text's values are single lines from the host: each is kept to VALUE_LIMIT characters.
  function clipLine(text) {
    const chars = Array.from(text);
    return chars.length > VALUE_LIMIT ? chars.slice(0, VALUE_LIMIT - 1).join('') + '…' : text;
  }

  function showText(value, depth = 0) {
    const text = value == null ? '' : String(value);
    if (!text || depth > 3) return text;
    const found = text.startsWith(MARKER) ? markedText(text) : knownText(text);
    if (!found) return text;
    if (!found.values) return t(found.key);
    const vars = {};
    for (const name of Object.keys(found.values)) {
      const shown = showText(found.values[name], depth + 1);
      vars[name] = found.marked ? clipLine(shown) : shown;
    }
    return t(found.key, vars);
  }

  function shortLangCode(code) {
    return LANG_SHORT[code] || String(code || '').toUpperCase();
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
    I18N, textsApplied, langMarked, i18nSetCatalog, i18nSetCode, t, tOr, showText, shortLangCode, applyStaticTexts,
    markLangMenus,
  };
})();
