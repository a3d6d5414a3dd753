// Window chrome, layout, overlays, the edition switch, the busy state, the app
// dialog, the language menu and the link bar.

const Shell = (() => {
  const {
    safeUrl, safeImageUrl, cssUrl, el, $, $$, clear, setText, show, shown, on, toggleClass, setDisabled,
    setAttr, isObject, str, trimStr, hookList,
  } = Dom;
  const { ipcSend } = Ipc;
  const { textsApplied, t, tOr, applyStaticTexts } = I18n;

  const SITE_URL = 'https://vesnor.net';
  // The web fonts; the icons are the page's own (styles/icons.css).
  const REMOTE_STYLES = [
    'https://fonts.googleapis.com/css2?family=Inter:wght@400;500;600;700&family=Outfit:wght@500;600;700&family=Cinzel:wght@600;700&display=swap',
  ];

  const SHELL = {
    boot: null,
    activeClient: 'interlude',
    updateRunning: false,
    classicEnabled: false,
    urls: {},
    gamePaths: {},
    zoomTimer: 0,
    langCloseTimer: 0,
    backgroundSeq: 0,
  };
  // Later files follow the busy state and the player's choice of edition.
  const busyChanged = hookList();
  const clientChosen = hookList();

  // ---- remote style sheets: added after the load event so they can never hold it up

  function loadRemoteStyles() {
    if (document.documentElement.hasAttribute('data-remote-styles')) return;
    document.documentElement.setAttribute('data-remote-styles', '');
    for (const href of REMOTE_STYLES) {
      const link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = href;
      link.crossOrigin = 'anonymous';
      link.referrerPolicy = 'no-referrer';
      link.onload = () => document.documentElement.classList.add('has-remote-fonts');
      document.head.appendChild(link);
    }
  }

  // ---- window chrome

  const NO_DRAG_SELECTOR = [
    '.resize-grip', '.no-drag', 'button', 'a[href]', 'input', 'textarea', 'select', 'label', '.launcher-bottom',
    '.modal-overlay', '[role="dialog"]', '[role="alertdialog"]', '.details-expanded .details-panel',
    '#news-container', '#changelog-container', '#server-panel', '.v4-side', '.v4-nav',
    '#v2-autologin-panel', '#operation-log',
  ].join(',');

  function shellInitChrome() {
    on($('win-minimize'), 'click', () => ipcSend({ cmd: 'minimize' }));
    on($('win-maximize'), 'click', () => ipcSend({ cmd: 'toggle_maximize' }));
    on($('win-close'), 'click', () => ipcSend({ cmd: 'exit' }));
    on($('launcher-container'), 'mousedown', onShellMouseDown);
    on(document.querySelector('.launcher-header'), 'dblclick', (ev) => {
      if (ev.target.closest('button, .no-drag')) return;
      ipcSend({ cmd: 'toggle_maximize' });
    });
    document.addEventListener('contextmenu', (ev) => {
      if (ev.target.closest('input, textarea, select, #operation-log')) return;
      ev.preventDefault();
    });
  }

  function onShellMouseDown(ev) {
    if (ev.button !== 0) return;
    const grip = ev.target.closest('.resize-grip');
    if (grip) {
      const word = (grip.getAttribute('data-resize') || '').trim();
      if (word) ipcSend({ cmd: 'start_resize', direction: word });
      ev.preventDefault();
      return;
    }
    if (ev.target.closest(NO_DRAG_SELECTOR)) return;
    ipcSend({ cmd: 'start_drag' });
  }

  function shellSetMaximized(maximized) {
    toggleClass($('launcher-container'), 'v4-maximized', maximized);
    const btn = $('win-maximize');
    if (!btn) return;
    const icon = btn.querySelector('i');
    if (icon) icon.className = maximized ? 'fa-regular fa-window-restore' : 'fa-regular fa-square';
    btn.classList.toggle('is-restore', maximized);
  }

  // ---- idle class: animations pause while the window is hidden or unfocused

  function shellUpdateIdle() {
    const idle = document.hidden || !document.hasFocus();
    document.documentElement.classList.toggle('qx-idle', idle);
  }

  function shellIsIdle() {
    return document.documentElement.classList.contains('qx-idle');
  }

  // ---- zoom to fit a 1280 x 800 design

  function shellApplyZoom(z, width, height) {
    const root = $('launcher-container');
    root.style.setProperty('--v4-zoom', String(z));
    root.style.setProperty('--v4-app-w', width / z + 'px');
    root.style.setProperty('--v4-app-h', height / z + 'px');
    root.classList.add('v4-zoomed');
  }

  function shellFitZoom() {
    const root = $('launcher-container');
    if (!root) return;
    const width = window.innerWidth;
    const height = window.innerHeight;
    let z = Math.min(width / 1280, height / 800);
    if (!(z > 1.04)) {
      root.classList.remove('v4-zoomed');
      return;
    }
    z = Math.floor(z * 100) / 100;
    shellApplyZoom(z, width, height);
    const home = $('v4-home');
    for (let i = 0; i < 4 && home; i++) {
      if (!(home.scrollHeight > home.clientHeight + 1)) break;
      z = Math.floor(((z * home.clientHeight) / home.scrollHeight) * 100) / 100;
      if (!(z > 1.04)) {
        root.classList.remove('v4-zoomed');
        return;
      }
      shellApplyZoom(z, width, height);
    }
  }

  function shellScheduleZoom() {
    clearTimeout(SHELL.zoomTimer);
    SHELL.zoomTimer = setTimeout(shellFitZoom, 120);
  }

  function shellInitZoom() {
    window.addEventListener('resize', shellScheduleZoom);
    if (window.MutationObserver) {
      const mo = new MutationObserver(shellScheduleZoom);
      for (const id of ['news-container', 'changelog-container', 'server-panel', 'v4-hero-slides']) {
        const node = $(id);
        if (node) mo.observe(node, { childList: true });
      }
    }
    shellFitZoom();
  }

  // ---- overlays: mods, autologin, streams, reader and details exclude one another

  const OVERLAYS = {};

  function registerOverlay(name, isOpen, close) {
    OVERLAYS[name] = { isOpen, close };
  }

  function closeOtherOverlays(keep) {
    for (const name of Object.keys(OVERLAYS)) {
      if (name !== keep && OVERLAYS[name].isOpen()) OVERLAYS[name].close();
    }
  }

  function anyOverlayOpen() {
    return Object.keys(OVERLAYS).some((name) => OVERLAYS[name].isOpen());
  }

  function dialogShown() {
    return shown($('settings-modal')) || shown($('app-modal')) || shown($('v2-mod-image-viewer'));
  }

  function shellInitKeys() {
    document.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Escape') return;
      if (shown($('v2-mod-image-viewer'))) return;  // the viewer handles its own keys
      if (dialogShown()) return;
      if (OVERLAYS.reader && OVERLAYS.reader.isOpen()) OVERLAYS.reader.close();
      else if (OVERLAYS.streams && OVERLAYS.streams.isOpen()) OVERLAYS.streams.close();
    });
  }

  // ---- link bar

  function shellLinkAddress(key) {
    const value = SHELL.urls[key];
    if (typeof value !== 'string' || !value.trim()) return '';
    return value;
  }

  function renderLinkBar() {
    for (const btn of $$('.v4-link-btn, .v4-bottom-icon, .v4-bottom-legend')) {
      const address = shellLinkAddress(btn.getAttribute('data-key'));
      btn.hidden = !address;
      btn.setAttribute('data-url', address);
    }
  }

  function shellInitLinks() {
    const handler = (ev) => {
      const btn = ev.target.closest('.v4-link-btn, .v4-bottom-icon, .v4-bottom-legend');
      if (!btn) return;
      const address = shellLinkAddress(btn.getAttribute('data-key'));
      if (address) openExternal(address);
    };
    on(document.querySelector('.v4-links'), 'click', handler);
    on(document.querySelector('.launcher-bottom-links'), 'click', handler);
  }

  // Every outside link goes to the host's browser; only absolute http(s) addresses are sent.
  function openExternal(address) {
    if (safeUrl(address)) ipcSend({ cmd: 'open_url', url: address.trim() });
  }

  // Links are never followed inside the view.
  function shellInitNavigationGuard() {
    document.addEventListener('click', (ev) => {
      const a = ev.target.closest('a[href]');
      if (a) ev.preventDefault();
    }, true);
    document.addEventListener('auxclick', (ev) => {
      if (ev.target.closest('a[href]')) ev.preventDefault();
    }, true);
  }

  // ---- background and logo

  function showBackground(address) {
    const root = $('launcher-container');
    const img = $('launcher-bg-img');
    if (root) root.style.setProperty('--v4-art', address ? cssUrl(address) : 'none');
    if (!img) return;
    if (address) img.src = address;
    else img.removeAttribute('src');
    img.hidden = !address;
  }

  // The built-in picture shows at once and stays as the fall-back; the
  // bundle's remote picture takes its place once it has loaded.
  function shellSetBackground(cfg) {
    const builtIn = safeImageUrl(str(cfg.backgroundDataUrl));
    const remote = safeImageUrl(trimStr(cfg.backgroundImageUrl));
    const seq = ++SHELL.backgroundSeq;
    showBackground(builtIn);
    if (!remote || remote === builtIn) return;
    const probe = new Image();
    probe.onload = () => {
      if (seq === SHELL.backgroundSeq) showBackground(remote);
    };
    probe.src = remote;
  }

  function shellSetLogo(cfg) {
    const address = safeImageUrl(str(cfg.logoDataUrl));
    const root = $('launcher-container');
    for (const id of ['launcher-logo-img', 'v2-sidebar-logo', 'v4-hero-logo']) {
      const img = $(id);
      if (!img) continue;
      if (address) img.src = address;
      else img.removeAttribute('src');
      img.hidden = !address;
    }
    if (!root) return;
    root.classList.toggle('has-logo', !!address);
    root.style.setProperty('--v4-logo', address ? cssUrl(address) : 'none');
  }

  // ---- play button

  function ensurePlayButton() {
    const box = $('launch-buttons-container');
    if (!box) return;
    let btn = $('btn-play-game');
    if (!btn) {
      btn = el('button', { type: 'button', id: 'btn-play-game', class: 'btn-play-game' }, el('span', { class: 'btn-play-label' }));
      btn.addEventListener('click', () => ipcSend({ cmd: 'start_game' }));
      box.appendChild(btn);
    }
    setText(btn.querySelector('.btn-play-label'), t('launcherPlay'));
  }

  // ---- busy state

  function shellSetBusy(running) {
    SHELL.updateRunning = running;
    toggleClass($('v4-play'), 'is-busy', running);
    toggleClass($('launcher-container'), 'v4-busy', running);
    const upd = $('update-game-btn');
    const cancel = $('cancel-download-btn');
    show(upd, !running);
    setDisabled(upd, running);
    show(cancel, running);
    setDisabled(cancel, !running);
    setDisabled($('auto-login-btn'), running);
    for (const btn of $$('.v2-client-btn')) btn.disabled = running || btn.classList.contains('is-soon');
    applyStaticTexts();
    busyChanged.run(running);
  }

  function shellInitPlayBlock() {
    on($('update-game-btn'), 'click', () => {
      if (SHELL.updateRunning) return;
      ipcSend({ cmd: 'start_check', full_scan: true });
    });
    on($('cancel-download-btn'), 'click', () => ipcSend({ cmd: 'cancel_update' }));
  }

  // ---- edition switch

  function renderActiveClientLabel() {
    const label = $('active-client-label');
    if (!label) return;
    setText(label, SHELL.activeClient === 'classic' ? tOr('clientClassic', 'Classic') : tOr('clientInterlude', 'Interlude'));
  }

  function setActiveClient(id, notifyHost) {
    if (notifyHost !== false && SHELL.updateRunning) return;
    const classicBtn = $('client-classic');
    let client = id === 'classic' ? 'classic' : 'interlude';
    const target = $('client-' + client);
    if (target && target.classList.contains('is-soon')) client = 'interlude';
    SHELL.activeClient = client;
    if (client === 'classic') buildClassicTheme();
    document.documentElement.classList.toggle('client-classic', client === 'classic');
    renderActiveClientLabel();
    for (const btn of $$('.v2-client-btn')) {
      const on = btn.getAttribute('data-client') === client;
      btn.classList.toggle('is-active', on);
      btn.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    if (classicBtn) classicBtn.classList.toggle('is-active', client === 'classic');
    if (notifyHost !== false) {
      ipcSend({ cmd: 'set_active_client', client });
      clientChosen.run();
    }
  }

  function setClassicEnabled(enabled) {
    SHELL.classicEnabled = enabled;
    show($('settings-folder-classic'), enabled);
    const btn = $('client-classic');
    if (!btn) return;
    btn.hidden = !enabled;
    btn.classList.toggle('is-soon', !enabled);
    if (enabled) btn.removeAttribute('aria-disabled');
    else btn.setAttribute('aria-disabled', 'true');
    btn.disabled = SHELL.updateRunning || !enabled;
  }

  function shellInitClientSwitch() {
    on(document.querySelector('.v2-client-buttons'), 'click', (ev) => {
      const btn = ev.target.closest('.v2-client-btn');
      if (!btn || btn.classList.contains('is-soon') || btn.disabled) return;
      setActiveClient(btn.getAttribute('data-client'), true);
    });
  }

  // ---- Classic colour theme: the accent hues of every rule turned towards blue

  function parseHexColour(text) {
    const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(String(text || '').trim());
    if (!m) return null;
    let h = m[1];
    if (h.length === 3) h = h[0] + h[0] + h[1] + h[1] + h[2] + h[2];
    return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)];
  }

  function rgbToHsl(r, g, b) {
    r /= 255; g /= 255; b /= 255;
    const max = Math.max(r, g, b);
    const min = Math.min(r, g, b);
    const l = (max + min) / 2;
    if (max === min) return [0, 0, l];
    const d = max - min;
    const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    let h;
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    return [h * 60, s, l];
  }

  function hslToRgb(h, s, l) {
    h = ((h % 360) + 360) % 360 / 360;
    if (s === 0) return [l, l, l].map((v) => Math.round(v * 255));
    const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const p = 2 * l - q;
    const f = (tt) => {
      if (tt < 0) tt += 1;
      if (tt > 1) tt -= 1;
      if (tt < 1 / 6) return p + (q - p) * 6 * tt;
      if (tt < 1 / 2) return q;
      if (tt < 2 / 3) return p + (q - p) * (2 / 3 - tt) * 6;
      return p;
    };
    return [f(h + 1 / 3), f(h), f(h - 1 / 3)].map((v) => Math.round(v * 255));
  }

  function recolourValue(value, baseHue) {
    let changed = false;
    const shift = (r, g, b, a) => {
      const [h, s, l] = rgbToHsl(r, g, b);
      const dist = Math.min(Math.abs(h - baseHue), 360 - Math.abs(h - baseHue));
      if (s < 0.25 || dist > 14) return null;
      changed = true;
      const [nr, ng, nb] = hslToRgb((h - baseHue + 202 + 360) % 360, s, l);
      return a == null ? 'rgb(' + nr + ', ' + ng + ', ' + nb + ')' : 'rgba(' + nr + ', ' + ng + ', ' + nb + ', ' + a + ')';
    };
    let out = value.replace(/rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*([\d.]+)\s*)?\)/gi, (m, r, g, b, a) =>
      shift(+r, +g, +b, a == null ? null : a) || m);
    out = out.replace(/#([0-9a-f]{6}|[0-9a-f]{3})\b/gi, (m) => {
      const rgb = parseHexColour(m);
      return (rgb && shift(rgb[0], rgb[1], rgb[2], null)) || m;
    });
    return changed ? out : null;
  }

  function classicSelector(selector) {
    return selector.split(',').map((part) => {
      const s = part.trim();
      if (/^:root\b/.test(s)) return 'html.client-classic' + s.slice(5);
      if (/^html\b/.test(s)) return 'html.client-classic' + s.slice(4);
      return 'html.client-classic ' + s;
    }).join(', ');
  }

  function classicRulesOf(rules, baseHue) {
    let css = '';
    for (const rule of Array.from(rules)) {
      if (rule.type === 4 /* media */) {
        const inner = classicRulesOf(rule.cssRules, baseHue);
        if (inner) css += '@media ' + rule.conditionText + '{' + inner + '}';
        continue;
      }
      if (rule.type !== 1 || !rule.selectorText || rule.selectorText.includes('v2-client-btn')) continue;
      let decls = '';
      for (let i = 0; i < rule.style.length; i++) {
        const prop = rule.style[i];
        const value = rule.style.getPropertyValue(prop);
        const recoloured = recolourValue(value, baseHue);
        if (recoloured) decls += prop + ':' + recoloured + (rule.style.getPropertyPriority(prop) ? ' !important' : '') + ';';
      }
      if (decls) css += classicSelector(rule.selectorText) + '{' + decls + '}';
    }
    return css;
  }

  function buildClassicTheme() {
    if ($('classic-theme-sheet')) return;
    const themeEl = document.querySelector('.theme-v2');
    const accent = themeEl ? getComputedStyle(themeEl).getPropertyValue('--v2-accent') : '';
    const rgb = parseHexColour(accent);
    const style = document.createElement('style');
    style.id = 'classic-theme-sheet';
    if (rgb) {
      const baseHue = rgbToHsl(rgb[0], rgb[1], rgb[2])[0];
      let css = '';
      for (const sheet of Array.from(document.styleSheets)) {
        let rules;
        try {
          rules = sheet.cssRules;
        } catch (e) {
          continue;  // a sheet of another origin cannot be read
        }
        if (rules) css += classicRulesOf(rules, baseHue);
      }
      style.textContent = css;
    }
    document.head.appendChild(style);
  }

  // ---- app dialog

  function appModalChoice(label, url) {
    const btn = el('button', { type: 'button', class: 'v4-btn v4-btn-ghost app-modal-choice' }, label);
    btn.addEventListener('click', () => {
      ipcSend({ cmd: 'set_update_server', url, rerun_check: true });
      ipcSend({ cmd: 'modal_secondary' });
    });
    return btn;
  }

  function showAppModal(m) {
    const modal = $('app-modal');
    const extra = $('app-modal-mirror-extra');
    if (m.visible !== true) {
      show(modal, false);
      clear(extra);
      return;
    }
    setText($('app-modal-title'), str(m.title));
    setText($('app-modal-message'), str(m.message));
    setText($('app-modal-hint'), str(m.hint));
    show($('app-modal-hint'), !!str(m.hint));
    setText($('app-modal-primary'), typeof m.primary === 'string' && m.primary ? m.primary : t('launcherOk'));
    const secondary = $('app-modal-secondary');
    const hasSecondary = typeof m.secondary === 'string';
    show(secondary, hasSecondary);
    setText(secondary, hasSecondary ? m.secondary : '');
    clear(extra);
    const choices = Array.isArray(m.mirrorChoices) ? m.mirrorChoices : [];
    if (choices.length && extra) {
      extra.appendChild(appModalChoice(t('launcherMirrorAutoPick'), ''));
      for (const c of choices) {
        if (!isObject(c)) continue;
        const url = trimStr(c.url);
        if (!url) continue;
        extra.appendChild(appModalChoice(trimStr(c.name) || url, str(c.url)));
      }
    }
    show(extra, choices.length > 0);
    show(modal, true);
    const primary = $('app-modal-primary');
    if (primary) primary.focus();
  }

  function shellInitAppModal() {
    on($('app-modal-primary'), 'click', () => ipcSend({ cmd: 'modal_primary' }));
    on($('app-modal-secondary'), 'click', () => ipcSend({ cmd: 'modal_secondary' }));
    on($('app-modal-close'), 'click', () => ipcSend({ cmd: 'modal_secondary' }));
    on($('app-modal'), 'click', (ev) => {
      if (ev.target === $('app-modal')) ipcSend({ cmd: 'modal_secondary' });
    });
  }

  // ---- sidebar language menu

  function shellInitLangMenu() {
    const box = $('header-lang-dropdown');
    const trigger = $('lang-dropdown-trigger');
    if (!box) return;
    const open = (value) => {
      box.classList.toggle('is-open', value);
      setAttr(trigger, 'aria-expanded', value ? 'true' : 'false');
    };
    box.addEventListener('mouseenter', () => {
      clearTimeout(SHELL.langCloseTimer);
      open(true);
    });
    box.addEventListener('mouseleave', () => {
      clearTimeout(SHELL.langCloseTimer);
      SHELL.langCloseTimer = setTimeout(() => open(false), 120);
    });
    // A click opens and never toggles: with a mouse the hover has already opened the menu.
    on(trigger, 'click', () => {
      clearTimeout(SHELL.langCloseTimer);
      open(true);
    });
    document.addEventListener('click', (ev) => {
      if (!box.contains(ev.target)) open(false);
    });
    const choose = (item) => {
      open(false);
      ipcSend({ cmd: 'set_language', code: item.getAttribute('data-lang') });
    };
    const menu = box.querySelector('.lang-menu');
    on(menu, 'click', (ev) => {
      const item = ev.target.closest('[data-lang]');
      if (item) choose(item);
    });
    on(menu, 'keydown', (ev) => {
      const item = ev.target.closest('[data-lang]');
      if (item && (ev.key === 'Enter' || ev.key === ' ')) {
        ev.preventDefault();
        choose(item);
      }
    });
  }

  function shellInit() {
    shellInitChrome();
    shellInitZoom();
    shellInitKeys();
    shellInitLinks();
    shellInitNavigationGuard();
    shellInitPlayBlock();
    shellInitClientSwitch();
    shellInitAppModal();
    shellInitLangMenu();
    window.addEventListener('focus', shellUpdateIdle);
    window.addEventListener('blur', shellUpdateIdle);
    document.addEventListener('visibilitychange', shellUpdateIdle);
    shellUpdateIdle();
    if (document.readyState === 'complete') setTimeout(loadRemoteStyles, 0);
    else window.addEventListener('load', () => setTimeout(loadRemoteStyles, 0));
  }

  textsApplied.add(renderActiveClientLabel);

  return {
    SITE_URL, SHELL, busyChanged, clientChosen, shellSetMaximized, shellIsIdle, shellScheduleZoom,
    registerOverlay, closeOtherOverlays, anyOverlayOpen, dialogShown, renderLinkBar, openExternal,
    shellSetBackground, shellSetLogo, ensurePlayButton, shellSetBusy, setActiveClient, setClassicEnabled,
    showAppModal, shellInit,
  };
})();
