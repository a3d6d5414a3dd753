// DOM helpers. Everything that comes from outside the page (feeds, servers,
// streams, mods, accounts) reaches the document only through el() / setText(),
// i.e. as text nodes, and addresses only through safeUrl() / safeImageUrl().

const Dom = (() => {
  const ALLOWED_ATTRS = new Set([
    'id', 'class', 'title', 'role', 'tabindex', 'type', 'value', 'placeholder', 'alt', 'src', 'href',
    'draggable', 'hidden', 'disabled', 'readonly', 'name', 'for', 'maxlength', 'autocomplete', 'spellcheck',
    'aria-label', 'aria-hidden', 'aria-expanded', 'aria-disabled', 'aria-pressed', 'aria-selected',
    'aria-current', 'aria-live', 'aria-modal', 'lang', 'loading', 'decoding', 'referrerpolicy',
    'data-id', 'data-key', 'data-url', 'data-index', 'data-action', 'data-kind', 'data-fp', 'data-folder',
    'data-account', 'data-filter', 'data-lang', 'data-client', 'data-value', 'data-sort', 'data-iso',
    'data-weekly', 'data-href', 'data-state', 'data-path', 'data-art', 'data-resize',
  ]);

  const URL_ATTRS = new Set(['href', 'src']);

  // Only absolute http(s) addresses pass; anything else (javascript:, file:, relative) gives ''.
  function safeUrl(value) {
    if (typeof value !== 'string') return '';
    const text = value.trim();
    if (!/^https?:\/\//i.test(text)) return '';
    try {
      const url = new URL(text);
      if (url.protocol !== 'http:' && url.protocol !== 'https:') return '';
      if (!url.hostname) return '';
      return url.href;
    } catch (e) {
      return '';
    }
  }

  // Image sources: absolute http(s), or an inline picture (data:image/...).
  function safeImageUrl(value) {
    if (typeof value !== 'string') return '';
    const text = value.trim();
    if (/^data:image\/[a-z0-9.+-]+[;,]/i.test(text)) return text;
    if (/^blob:/i.test(text) && text.startsWith('blob:' + location.origin)) return text;
    return safeUrl(text);
  }

  // Icon classes: only words of the icon font ("fa", "fas", "fa-solid", "fa-crown", ...), so a
  // remote value can never borrow one of the page's own classes (overlays, dialogs, layout).
  const ICON_FONT_WORD = /^(?:fa[srbldt]?|fa-[a-z0-9]+(?:-[a-z0-9]+)*)$/;

  function safeIconClass(value, fallback) {
    if (typeof value !== 'string') return fallback;
    const words = value.trim().split(/\s+/).filter((w) => ICON_FONT_WORD.test(w));
    return words.length ? words.join(' ') : fallback;
  }

  // An accent colour is exactly three numbers 0..255 ("r, g, b").
  function safeAccent(value) {
    if (typeof value !== 'string') return '';
    const m = /^\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*$/.exec(value);
    if (!m) return '';
    const parts = [m[1], m[2], m[3]].map(Number);
    if (parts.some((n) => n > 255)) return '';
    return parts.join(', ');
  }

  // CSS url("...") for a checked address: quotes, backslashes and line breaks are escaped.
  function cssUrl(address) {
    return 'url("' + String(address).replace(/["\\\n\r]/g, (c) => encodeURIComponent(c)) + '")';
  }

  // el('div', {class: 'x', title: '...'}, 'text', child, ...)
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    if (attrs) {
      for (const name of Object.keys(attrs)) {
        const value = attrs[name];
        if (value == null || value === false) continue;
        if (!ALLOWED_ATTRS.has(name)) throw new Error('attribute not allowed: ' + name);
        if (URL_ATTRS.has(name)) {
          const checked = name === 'src' ? safeImageUrl(value) : safeUrl(value);
          if (!checked) continue;
          node.setAttribute(name, checked);
          continue;
        }
        node.setAttribute(name, value === true ? '' : String(value));
      }
    }
    appendChildren(node, children);
    return node;
  }

  function appendChildren(node, children) {
    for (const child of children) {
      if (child == null || child === false) continue;
      if (Array.isArray(child)) appendChildren(node, child);
      else if (typeof child === 'string' || typeof child === 'number') node.appendChild(document.createTextNode(String(child)));
      else node.appendChild(child);
    }
  }

  function $(id) {
    return document.getElementById(id);
  }

  function $$(selector, root) {
    return Array.from((root || document).querySelectorAll(selector));
  }

  function clear(node) {
    if (node) node.replaceChildren();
  }

  function setText(node, text) {
    if (!node) return;
    const value = text == null ? '' : String(text);
    if (node.textContent !== value) node.textContent = value;
  }

  function show(node, visible) {
    if (node) node.hidden = !visible;
  }

  // A design page may leave any region out: these helpers do nothing for an element it lacks.
  function shown(node) {
    return !!node && !node.hidden;
  }

  function on(node, type, handler, options) {
    if (node) node.addEventListener(type, handler, options);
  }

  function toggleClass(node, name, value) {
    if (node) node.classList.toggle(name, value);
  }

  function setDisabled(node, disabled) {
    if (node) node.disabled = disabled;
  }

  function setAttr(node, name, value) {
    if (node) node.setAttribute(name, value);
  }

  function inputValue(node) {
    return node && typeof node.value === 'string' ? node.value : '';
  }

  function setValue(node, value) {
    if (node) node.value = value;
  }

  // The page's storage may be missing or throw (opaque origins, quotas): never let it break the page.
  function storageGet(key) {
    try {
      return window.localStorage ? window.localStorage.getItem(key) : null;
    } catch (e) {
      return null;
    }
  }

  function storageSet(key, text) {
    try {
      if (window.localStorage) window.localStorage.setItem(key, text);
    } catch (e) {
      /* ignored: the host keeps its own copy */
    }
  }

  function storageGetJson(key) {
    const text = storageGet(key);
    if (text == null) return null;
    try {
      return JSON.parse(text);
    } catch (e) {
      return null;
    }
  }

  function isObject(v) {
    return v != null && typeof v === 'object' && !Array.isArray(v);
  }

  // table[key] for the table's own keys only: a remote "constructor" or "__proto__" finds nothing.
  function ownValue(table, key) {
    return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
  }

  function str(v) {
    return typeof v === 'string' ? v : '';
  }

  function trimStr(v) {
    return typeof v === 'string' ? v.trim() : '';
  }

  function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  }

  function pad2(n) {
    return (n < 10 ? '0' : '') + n;
  }

  // FNV-1a, 32 bit, over UTF-16 code units.
  function fnv1a(text) {
    let h = 2166136261;
    for (let i = 0; i < text.length; i++) {
      h ^= text.charCodeAt(i);
      h = Math.imul(h, 16777619) >>> 0;
    }
    return h >>> 0;
  }

  function hex8(n) {
    return ('0000000' + (n >>> 0).toString(16)).slice(-8);
  }

  function uuid4() {
    const bytes = new Uint8Array(16);
    if (window.crypto && crypto.getRandomValues) crypto.getRandomValues(bytes);
    else for (let i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256);
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const h = Array.from(bytes, (b) => ('0' + b.toString(16)).slice(-2)).join('');
    return h.slice(0, 8) + '-' + h.slice(8, 12) + '-' + h.slice(12, 16) + '-' + h.slice(16, 20) + '-' + h.slice(20);
  }

  function collapseSpaces(text) {
    return String(text || '').replace(/\s+/g, ' ').trim();
  }

  function countBadge(n) {
    return n > 99 ? '99+' : String(n);
  }

  // A fetch of a JSON document, never from the cache; resolves to the parsed value or rejects.
  function fetchJson(address) {
    const url = safeUrl(address);
    if (!url) return Promise.reject(new Error('bad address'));
    return fetch(url, { cache: 'no-store', credentials: 'omit' }).then((r) => {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.json();
    });
  }

  // Listeners a file offers to the files after it, so that it can call into them without naming them.
  function hookList() {
    const listeners = [];
    return {
      add(listener) { listeners.push(listener); },
      run(...args) { for (const listener of listeners) listener(...args); },
    };
  }

  return {
    safeUrl, safeImageUrl, safeIconClass, safeAccent, cssUrl, el, $, $$, clear, setText, show, shown, on,
    toggleClass, setDisabled, setAttr, inputValue, setValue, storageSet, storageGetJson, isObject, ownValue,
    str, trimStr, clamp, pad2, fnv1a, hex8, uuid4, collapseSpaces, countBadge, fetchJson, hookList,
  };
})();
