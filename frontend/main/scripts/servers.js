// Game-servers panel of the home view: plain and grouped lists, count-downs.

const Servers = (() => {
  const {
    safeUrl, safeImageUrl, safeIconClass, safeAccent, cssUrl, el, $, $$, setText, show, on, toggleClass,
    isObject, ownValue, str, trimStr, pad2,
  } = Dom;
  const { I18N, t } = I18n;
  const { SITE_URL, SHELL, anyOverlayOpen, openExternal } = Shell;
  const { v4BakeArtIn, EMBLEMS } = Art;

  const SERVERS = { enabled: false, signature: null, timer: 0, data: null };
  const STATUS_CLASSES = { MAIN: 'main', NEW: 'new', ACTIVE: 'active', SOON: 'soon', OBT: 'obt' };
  const STATE_LABELS = { on: 'ON', soon: 'SOON', obt: 'OBT', bonus: 'BONUS' };
  const ACCENTS = { main: '226, 176, 84', new: '62, 224, 168', active: '62, 224, 168' };
  const SOON_ACCENTS = ['240, 90, 70', '120, 160, 255', '176, 120, 230'];
  const WEEK_MS = 7 * 24 * 3600 * 1000;

  // ---- time left

  function formatTimeLeft(ms) {
    if (!(ms > 0)) return '';
    const total = Math.floor(ms / 1000);
    const days = Math.floor(total / 86400);
    const hms = pad2(Math.floor((total % 86400) / 3600)) + ':' + pad2(Math.floor((total % 3600) / 60)) + ':' + pad2(total % 60);
    return days > 0 ? t('launcherCountdownDays', { days, time: hms }) : hms;
  }

  function weeklyTarget(ms, now) {
    let target = ms;
    for (let i = 0; i < 512 && target <= now; i++) target += WEEK_MS;
    return target;
  }

  function countdownText(iso, weekly, now) {
    const ms = Date.parse(String(iso || '').trim());
    if (isNaN(ms)) return '';
    const target = weekly ? weeklyTarget(ms, now) : ms;
    const left = target - now;
    return left > 0 ? formatTimeLeft(left) : t('launcherHeroCountdownExpired');
  }

  function countdownEl(iso, weekly, cls) {
    return el('span', { class: 'v4-countdown ' + (cls || ''), 'data-iso': str(iso), 'data-weekly': weekly ? '1' : '0' },
      countdownText(iso, weekly, Date.now()));
  }

  // Nothing is drawn for count-downs nobody sees: the document hidden, or an overlay over the home view.
  function tickServerTimers() {
    if (document.hidden || anyOverlayOpen()) return;
    const now = Date.now();
    for (const node of $$('#server-panel .v4-countdown')) {
      setText(node, countdownText(node.getAttribute('data-iso'), node.getAttribute('data-weekly') === '1', now));
    }
  }

  function stopServerTimers() {
    clearInterval(SERVERS.timer);
    SERVERS.timer = 0;
  }

  function startServerTimers() {
    stopServerTimers();
    if ($$('#server-panel .v4-countdown').length) SERVERS.timer = setInterval(tickServerTimers, 1000);
  }

  // ---- building rows

  function rowStatusClass(row) {
    return STATUS_CLASSES[String(row.status || '').toUpperCase()] || 'active';
  }

  function rowTitle(row) {
    const d = isObject(row.display) ? row.display : {};
    if (trimStr(d.single_label)) return [str(d.single_label)];
    if (trimStr(d.rate)) return [str(d.name), ' ', el('span', { class: 'v4-srv-rate' }, str(d.rate))];
    return [str(d.name)];
  }

  function serverEmblem(row) {
    const draw = ownValue(EMBLEMS, trimStr(row.emblem));
    if (draw) {
      const node = el('span', { class: 'v4-srv-emblem is-builtin' });
      node.style.backgroundImage = cssUrl(draw());
      return node;
    }
    const image = safeImageUrl(str(row.emblem_url));
    if (image) return el('span', { class: 'v4-srv-emblem' }, el('img', { src: image, alt: '' }));
    return null;
  }

  function plainRow(row, top) {
    const status = rowStatusClass(row);
    const href = safeUrl(str(row.href));
    const secondaries = [];
    for (const sec of Array.isArray(row.secondaries) ? row.secondaries : []) {
      if (!isObject(sec)) continue;
      const type = str(sec.type);
      if (type === 'running_days' || type === 'lang' || type === 'chronicle') {
        secondaries.push(el('span', { class: 'v4-srv-sec is-' + type }, str(sec.caption) || str(sec.text)));
      } else if (type === 'starts_at') {
        secondaries.push(el('span', { class: 'v4-srv-sec is-starts' }, str(sec.caption), ' ', countdownEl(sec.countdown_to_iso, false)));
      }
    }
    if (row.bonus_timer) {
      const until = str(row.bonus_until_iso) || str(top.bonus_until_iso);
      secondaries.push(el('span', { class: 'v4-srv-sec is-bonus' }, t('launcherHeroBonusPrefix'), ' ', countdownEl(until, true)));
    }
    const icon = safeIconClass(row.icon_class, 'fa-solid fa-server');
    const node = el('div', { class: 'v4-srv-row is-' + status, role: 'link', tabindex: '0', 'data-href': href || '#' },
      serverEmblem(row) || el('i', { class: icon + ' v4-srv-icon', 'aria-hidden': 'true' }),
      el('div', { class: 'v4-srv-main' }, el('div', { class: 'v4-srv-title' }, rowTitle(row)), el('div', { class: 'v4-srv-secs' }, secondaries)),
      el('span', { class: 'v4-srv-badge is-' + status + (row.badge_pulse ? ' is-pulse' : '') }, str(row.status_label)));
    const accent = safeAccent(str(row.accent)) || ACCENTS[status];
    if (accent) node.style.setProperty('--srv-accent', accent);
    return node;
  }

  // "Name x10 NEW" -> name, rate, tail
  function splitRate(title) {
    const m = /^(.*?)\s*\b(x\s?\d+)\b\s*(.*)$/i.exec(title);
    if (!m) return null;
    return { name: m[1].trim(), rate: m[2].replace(/\s+/g, '').toLowerCase(), tail: m[3].trim() };
  }

  function tagNode(tag) {
    const up = String(tag || '').toUpperCase();
    if (up === 'NEW' || up === 'OLD') return el('span', { class: 'v4-tile-tag is-' + up.toLowerCase() }, up);
    return tag ? el('span', { class: 'v4-tile-tail' }, tag) : null;
  }

  // A tile's timer line: a long caption is shortened, the count-down never.
  function tileTimer(caption, countdown) {
    return el('div', { class: 'v4-tile-timer' }, el('span', { class: 'v4-tile-timer-caption' }, caption), countdown);
  }

  function presentTile(p) {
    const state = ownValue(STATE_LABELS, str(p.state)) ? str(p.state) : 'soon';
    const timer = isObject(p.timer) && str(p.timer.iso)
      ? tileTimer(str(p.timer.label), countdownEl(p.timer.iso, p.timer.weekly === true)) : null;
    const tag = str(p.tag).toUpperCase() === 'NEW' || str(p.tag).toUpperCase() === 'OLD' ? tagNode(p.tag) : tagNode(str(p.tail));
    return {
      state,
      label: str(p.state_label) || STATE_LABELS[state],
      head: [el('span', { class: 'v4-tile-n' }, str(p.name)), p.rate ? el('b', { class: 'v4-tile-rate' }, '\u00a0' + str(p.rate)) : null, tag],
      meta: el('div', { class: 'v4-tile-meta' + (p.live ? '' : ' is-dim') }, str(p.meta)),
      timer,
    };
  }

  function cardTile(row, status) {
    const d = isObject(row.display) ? row.display : {};
    const card = isObject(row.card) ? row.card : {};
    const title = trimStr(d.single_label) ? str(d.single_label) : str(d.name);
    const split = splitRate(title);
    const head = split ? [el('span', { class: 'v4-tile-n' }, split.name), el('b', { class: 'v4-tile-rate' }, '\u00a0' + split.rate), tagNode(split.tail)]
      : [el('span', { class: 'v4-tile-n' }, title)];
    const subs = Array.isArray(card.subs) ? card.subs.filter(isObject) : [];
    const running = subs.find((s) => s.type === 'running_days') || null;
    let langText = '';
    let soonByLang = false;
    for (const s of subs) {
      if (s.type !== 'lang') continue;
      if (str(s.key).endsWith('countdown_expired')) {
        soonByLang = true;
        break;
      }
      langText = str(s.text) || str(s.caption);
      break;
    }
    const starts = subs.find((s) => s.type === 'starts_at' && str(s.countdown_to_iso)) || null;
    const live = !soonByLang && (card.online === true || !!running);
    let metaText;
    const aside = isObject(card.aside) ? card.aside : null;
    if (running) metaText = str(running.caption) || str(running.text);
    else if (aside && (str(aside.value) || str(aside.caption))) metaText = str(aside.value) + ' · ' + str(aside.caption);
    else if (langText) metaText = langText;
    else metaText = live ? str(card.online_label) : t('v4SrvSoonMeta');
    let timer = null;
    if (!card.bonus_live && isObject(card.timer) && str(card.timer.iso)) {
      timer = tileTimer(str(card.timer.label), countdownEl(card.timer.iso, card.timer.weekly === true));
    } else if (!card.bonus_live && !live && starts) {
      timer = tileTimer(str(starts.caption), countdownEl(starts.countdown_to_iso, false));
    }
    const state = card.bonus_live ? 'bonus' : live ? 'on' : status === 'obt' ? 'obt' : 'soon';
    return { state, label: STATE_LABELS[state], head, meta: el('div', { class: 'v4-tile-meta' + (live ? '' : ' is-dim') }, metaText), timer };
  }

  function groupedTile(row, counter) {
    const status = rowStatusClass(row);
    const parts = isObject(row.present) ? presentTile(row.present) : cardTile(row, status);
    let accent = safeAccent(str(row.accent));
    if (!accent) {
      if (status === 'soon' || status === 'obt') accent = SOON_ACCENTS[counter.n++ % 3];
      else accent = ACCENTS[status] || ACCENTS.active;
    } else if (status === 'soon' || status === 'obt') counter.n++;
    const href = safeUrl(str(row.href));
    const tile = el('div', { class: 'v4-tile is-' + status + ' state-' + parts.state, role: 'link', tabindex: '0', 'data-href': href || '#' },
      el('div', { class: 'v4-tile-art' }, serverEmblem(row) || el('i', { class: safeIconClass(row.icon_class, 'fa-solid fa-server') + ' v4-srv-icon', 'aria-hidden': 'true' })),
      el('div', { class: 'v4-tile-body' }, el('div', { class: 'v4-tile-name' }, parts.head), parts.meta, parts.timer),
      el('span', { class: 'v4-tile-state is-' + parts.state }, parts.label));
    tile.style.setProperty('--srv-accent', accent);
    return tile;
  }

  function groupedList(data, rows) {
    const groups = (Array.isArray(data.groups) ? data.groups : []).filter(isObject);
    const keys = groups.map((g) => str(g.key));
    const buckets = new Map(keys.map((k) => [k, []]));
    const rest = [];
    for (const row of rows) {
      const key = str(row.group);
      if (key && buckets.has(key)) buckets.get(key).push(row);
      else rest.push(row);
    }
    const counter = { n: 0 };
    const out = [];
    const addGroup = (g, list) => {
      if (!list.length) return;
      out.push(el('div', { class: 'v4-srv-group' },
        g ? el('div', { class: 'v4-srv-group-head' }, el('span', { class: 'v4-srv-group-title' }, str(g.title)), g.sub ? el('span', { class: 'v4-srv-group-sub' }, str(g.sub)) : null) : null,
        el('div', { class: 'v4-srv-tiles' }, list.map((row) => groupedTile(row, counter)))));
    };
    groups.forEach((g) => addGroup(g, buckets.get(str(g.key)) || []));
    addGroup(null, rest);
    return out;
  }

  function unavailableBlock(message) {
    return [el('div', { class: 'v4-srv-unavailable' }, el('i', { class: 'fa-solid fa-plug-circle-xmark', 'aria-hidden': 'true' }), message || t('launcherHeroServersUnavailable'))];
  }

  function isFetchError(data) {
    return isObject(data) && data.fetchError === true;
  }

  function renderHeroServers(data) {
    const panel = $('server-panel');
    if (!panel) return;
    // A failed refresh leaves the last list that arrived on screen until a refresh succeeds, as the news do.
    if (isFetchError(data) && SERVERS.data != null && !isFetchError(SERVERS.data)) return;
    SERVERS.data = data;
    let signature;
    let build;
    if (isFetchError(data)) {
      signature = 'error:' + str(data.message) + ':' + I18N.code;
      build = () => unavailableBlock(str(data.message));
    } else {
      const rows = isObject(data) && Array.isArray(data.rows) ? data.rows.filter(isObject) : [];
      signature = JSON.stringify(data) + ':' + I18N.code;
      if (!rows.length) build = () => unavailableBlock('');
      else if (rows.some((r) => isObject(r.card))) build = () => [el('div', { class: 'v4-srv-grouped' }, groupedList(data, rows))];
      else build = () => [el('div', { class: 'v4-srv-list' }, rows.map((r) => plainRow(r, data)))];
    }
    if (signature === SERVERS.signature && !panel.hidden) return;
    stopServerTimers();
    SERVERS.signature = signature;
    panel.hidden = false;
    panel.replaceChildren(...build());
    fitPanelHeight();
    v4BakeArtIn(panel);
    startServerTimers();
  }

  // The panel's height, set from its list: the panel's containment (servers.css)
  // keeps its content from sizing it. Measured without the containment.
  function fitPanelHeight() {
    const panel = $('server-panel');
    if (!panel || panel.hidden) return;
    panel.classList.remove('is-fitted');
    panel.style.height = '';
    const height = panel.offsetHeight;
    if (!height) return;
    panel.style.height = height + 'px';
    panel.classList.add('is-fitted');
  }

  // A new width wraps the tiles anew; fonts that arrive late change the lines.
  function watchPanelSize() {
    const section = $('v4-servers-section');
    if (section && window.ResizeObserver) {
      let width = 0;
      new ResizeObserver((entries) => {
        const now = entries[entries.length - 1].contentRect.width;
        if (now === width) return;
        width = now;
        fitPanelHeight();
      }).observe(section);
    }
    if (document.fonts) document.fonts.addEventListener('loadingdone', fitPanelHeight);
  }

  function layoutServerPanel(enabled) {
    SERVERS.enabled = enabled;
    const section = $('v4-servers-section');
    const panel = $('server-panel');
    toggleClass(section, 'is-empty', !enabled);
    show(panel, enabled);
    if (!enabled) {
      stopServerTimers();
      SERVERS.signature = null;
    }
  }

  // Site address in the UI language: origin of the configured servers address, else the built-in site.
  function siteOrigin() {
    const boot = SHELL.boot || {};
    for (const value of [boot.homeHeroServersUrl, boot.siteUrl]) {
      const url = safeUrl(str(value));
      if (url) return new URL(url).origin;
    }
    return SITE_URL;
  }

  function siteInLang() {
    return siteOrigin() + '/' + (I18N.code || 'ru');
  }

  function serversInit() {
    const panel = $('server-panel');
    const open = (ev) => {
      const tile = ev.target.closest('[data-href]');
      if (!tile) return;
      const href = tile.getAttribute('data-href');
      if (href && href !== '#') openExternal(href);
    };
    on(panel, 'click', open);
    on(panel, 'keydown', (ev) => {
      if (ev.key === 'Enter') open(ev);
    });
    on($('v4-all-servers'), 'click', () => openExternal(siteInLang()));
    watchPanelSize();
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden) tickServerTimers();
    });
  }

  return { SERVERS, tickServerTimers, renderHeroServers, layoutServerPanel, siteInLang, serversInit };
})();
