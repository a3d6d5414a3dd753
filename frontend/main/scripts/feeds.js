// News, change log, hero slider, reader and seen markers of the home view.

const Feeds = (() => {
  const {
    safeUrl, safeImageUrl, cssUrl, el, $, $$, clear, setText, show, shown, on, toggleClass, storageSet,
    storageGetJson, isObject, str, trimStr, pad2, fnv1a, hex8, collapseSpaces, countBadge, fetchJson,
  } = Dom;
  const { ipcSend } = Ipc;
  const { I18N, t } = I18n;
  const { SHELL, shellIsIdle, registerOverlay, closeOtherOverlays, anyOverlayOpen, openExternal } = Shell;
  const { v4SceneArt } = Scene;
  const { artSetBackground, v4BakeArtIn } = Art;

  const FEED_SEEN_KEY = 'vesnor_launcher_feed_seen_v1';
  const FEED_KINDS = ['news', 'changelog'];
  const CARDS_COLLAPSED = 3;
  const HERO_MAX = 10;
  const HERO_INTERVAL = 8000;
  const SCHEDULE_MAX_WAIT = 6 * 3600 * 1000;

  const FEEDS = {
    news: { url: '', data: null, items: [], fps: [], timer: 0, expanded: false, fetchSeq: 0, deferred: false },
    changelog: { url: '', data: null, items: [], fps: [], timer: 0, expanded: false, fetchSeq: 0, deferred: false },
  };
  const HERO = { index: 0, timer: 0, hover: false, entries: [], fadeTimer: 0 };
  const SEEN = { map: null, saveTimer: 0, dirty: false, watch: null, watchTimer: 0, watchFrame: 0 };
  const READER = { item: null };

  // ---- dates

  function parseFeedDate(value) {
    if (typeof value !== 'string' && typeof value !== 'number') return null;
    const text = String(value).trim();
    if (!text) return null;
    const m = /^(\d{1,2})\.(\d{1,2})\.(\d{2,4})$/.exec(text);
    if (m) {
      let year = +m[3];
      if (year < 100) year += 2000;
      const d = new Date(year, +m[2] - 1, +m[1]);
      return isNaN(d.getTime()) ? null : d.getTime();
    }
    const ms = Date.parse(text);
    return isNaN(ms) ? null : ms;
  }

  function formatFeedDate(value) {
    if (typeof value !== 'string' && typeof value !== 'number') return '';
    const text = String(value).trim();
    const m = /^(\d{1,2})\.(\d{1,2})\.(\d{2,4})$/.exec(text);
    if (!m) return text;
    let year = +m[3];
    if (year < 100) year += 2000;
    return pad2(+m[1]) + '.' + pad2(+m[2]) + '.' + year;
  }

  function sortByTime(items) {
    const dated = items.filter((it) => it.ts != null);
    const undated = items.filter((it) => it.ts == null);
    dated.sort((a, b) => b.ts - a.ts);  // Array.prototype.sort is stable
    return dated.concat(undated);
  }

  // ---- reading the served data

  function firstArray(...values) {
    for (const v of values) if (Array.isArray(v)) return v;
    return null;
  }

  function readNewsEntries(d, lang) {
    if (d == null || d === '' || typeof d !== 'object') return [];
    if (Array.isArray(d)) return d;
    if (isObject(d.news)) {
      return (Array.isArray(d.news[lang]) ? d.news[lang] : firstArray(d.news.en, d.news.ru, d.news.uk)) || [];
    }
    return firstArray(d[lang], d.news, d.items, d.ru, d.en, d.uk) || [];
  }

  function readChangelogEntries(d, lang) {
    if (d == null || typeof d !== 'object') return [];
    if (Array.isArray(d)) return d;
    if (isObject(d.changelog)) {
      return (Array.isArray(d.changelog[lang]) ? d.changelog[lang] : firstArray(d.changelog.en, d.changelog.ru, d.changelog.uk)) || [];
    }
    return Array.isArray(d[lang]) ? d[lang] : [];
  }

  function readFeedEntries(kind, data, lang) {
    return kind === 'news' ? readNewsEntries(data, lang) : readChangelogEntries(data, lang);
  }

  function firstText(entry, ...keys) {
    for (const k of keys) if (typeof entry[k] === 'string' && entry[k] !== '') return entry[k];
    for (const k of keys) if (typeof entry[k] === 'number') return String(entry[k]);
    return '';
  }

  function changelogText(entry) {
    const body = firstText(entry, 'body', 'description');
    let text = body.split('\n').map((l) => l.trim()).filter(Boolean).join('\n');
    const footer = trimStr(entry.footer);
    if (footer) text += '\n\n' + footer;
    return text;
  }

  function feedFingerprint(kind, entry) {
    const id = entry.id == null ? '' : String(entry.id).trim();
    if (kind === 'news') {
      if (id) return 'n:id:' + id;
      const date = firstText(entry, 'date', 'published_at', 'time');
      const title = firstText(entry, 'name', 'title', 'subject');
      const text = firstText(entry, 'description', 'text', 'body', 'content').slice(0, 800);
      return 'n:h:' + hex8(fnv1a(date + '\n' + title + '\n' + text + '\n' + str(entry.link)));
    }
    if (id) return 'c:id:' + id;
    const body = firstText(entry, 'body', 'description').slice(0, 1200);
    return 'c:h:' + hex8(fnv1a(str(entry.date) + '\n' + str(entry.title) + '\n' + body + '\n' + str(entry.footer)));
  }

  function feedItem(kind, entry) {
    if (kind === 'news') {
      const dateRaw = firstText(entry, 'date', 'published_at', 'time');
      return {
        fp: feedFingerprint(kind, entry), kind, ts: parseFeedDate(dateRaw),
        title: firstText(entry, 'name', 'title', 'subject'),
        text: firstText(entry, 'description', 'text', 'body', 'content'),
        date: formatFeedDate(dateRaw), link: trimStr(entry.link),
        image: trimStr(typeof entry.image === 'string' && entry.image ? entry.image : entry.image_url),
      };
    }
    return {
      fp: feedFingerprint(kind, entry), kind, ts: parseFeedDate(entry.date), title: str(entry.title),
      text: changelogText(entry), date: formatFeedDate(entry.date), link: trimStr(entry.link), image: trimStr(entry.image),
    };
  }

  // ---- rendering a feed

  function feedContainer(kind) {
    return $(kind === 'news' ? 'news-container' : 'changelog-container');
  }

  function feedMessage(kind, titleKey, textKey) {
    const box = feedContainer(kind);
    if (!box) return;
    box.replaceChildren(el('div', { class: 'v4-feed-msg' }, titleKey ? el('div', { class: 'v4-feed-msg-title' }, t(titleKey)) : null,
      el('div', { class: 'v4-feed-msg-text' }, t(textKey))));
    updateMoreButton(kind);
  }

  function feedLoading(kind) {
    const box = feedContainer(kind);
    if (!box) return;
    box.replaceChildren(el('div', { class: 'v4-feed-msg is-loading' }, el('span', { class: 'v4-spinner', 'aria-hidden': 'true' }),
      el('span', { class: 'v4-feed-msg-text' }, t(kind === 'news' ? 'newsLoading' : 'changelogLoading'))));
  }

  function feedClear(kind) {
    const feed = FEEDS[kind];
    feed.fps = [];
    feed.items = [];
  }

  function applyFeedForLang(kind, code) {
    const feed = FEEDS[kind];
    if (feed.data != null && typeof feed.data === 'object') {
      renderFeedEntries(kind, readFeedEntries(kind, feed.data, code));
      return;
    }
    if (trimStr(feed.url)) {
      feedLoading(kind);
      const seq = ++feed.fetchSeq;
      fetchJson(feed.url).then((data) => {
        if (seq !== feed.fetchSeq) return;
        renderFeedEntries(kind, readFeedEntries(kind, data, I18N.code));
      }, () => {
        if (seq !== feed.fetchSeq) return;
        feedClear(kind);
        feedMessage(kind, kind + 'LoadErrorTitle', kind + 'LoadErrorText');
        renderHero();
        updateUnreadBadges();
      });
      return;
    }
    feedClear(kind);
    feedMessage(kind, kind + 'NotFoundTitle', kind + 'NotFoundText');
    renderHero();
    updateUnreadBadges();
  }

  // Renders a feed again; an answer of a fetch started before is then dropped.
  function reloadFeed(kind, code) {
    FEEDS[kind].fetchSeq++;
    applyFeedForLang(kind, code || I18N.code);
  }

  function scheduleFeed(kind, entries) {
    const feed = FEEDS[kind];
    clearTimeout(feed.timer);
    feed.timer = 0;
    const now = Date.now();
    let earliest = null;
    const visible = [];
    for (const entry of entries) {
      if (!isObject(entry)) continue;
      const at = typeof entry.publish_at === 'string' ? parseFeedDate(entry.publish_at.trim()) : null;
      if (at != null && at > now) {
        if (earliest == null || at < earliest) earliest = at;
        continue;
      }
      visible.push(entry);
    }
    if (earliest != null) {
      const wait = Math.max(1000, Math.min(earliest - now + 1000, SCHEDULE_MAX_WAIT));
      feed.timer = setTimeout(() => applyFeedForLang(kind, I18N.code), wait);
    }
    return visible;
  }

  function renderFeedEntries(kind, entries) {
    const feed = FEEDS[kind];
    const visible = scheduleFeed(kind, Array.isArray(entries) ? entries : []);
    if (!visible.length) {
      feedClear(kind);
      renderHero();
      feedMessage(kind, kind + 'NotFoundTitle', kind + 'NotFoundText');
      updateUnreadBadges();
      return;
    }
    const items = visible.map((e) => feedItem(kind, e));
    feed.fps = items.map((it) => it.fp);
    feed.items = sortByTime(items);
    renderCards(kind);
    renderHero();
    updateUnreadBadges();
    scheduleSeenWatch();
  }

  // ---- cards

  const NEWS_PALETTES = ['dusk', 'ember', 'night', 'aurora'];
  const NEWS_THEMES = ['dragon', 'tower', 'forest', 'castle'];

  function isSeen(item) {
    const map = loadFeedSeenMap();
    return !!(map[item.kind] && map[item.kind][item.fp]);
  }

  function newBadge() {
    return el('span', { class: 'v4-new-badge' }, 'NEW');
  }

  function cardPicture(kind, item, index) {
    const image = safeImageUrl(item.image);
    if (image) {
      const pic = el('div', { class: 'v4-card-pic' });
      pic.style.backgroundImage = cssUrl(image);
      return pic;
    }
    if (kind !== 'news') return null;
    const pic = el('div', { class: 'v4-card-pic is-art' });
    artSetBackground(pic, v4SceneArt(NEWS_PALETTES[index % 4], 'news-' + (item.fp || index), NEWS_THEMES[index % 4], 1.3));
    return pic;
  }

  // The lines of a change-log entry, each with its runs of white space collapsed.
  function textLines(text) {
    return String(text || '').split('\n').map(collapseSpaces).filter(Boolean);
  }

  // A change log is a list of changes: a card shows its first two as lines of their own.
  // News text runs on as one line.
  function cardText(item) {
    if (item.kind !== 'changelog') return el('div', { class: 'v4-card-text' }, collapseSpaces(item.text));
    return el('div', { class: 'v4-card-lines' }, textLines(item.text).slice(0, 2).map((line) => el('div', { class: 'v4-card-text' }, line)));
  }

  function renderCards(kind) {
    const feed = FEEDS[kind];
    const box = feedContainer(kind);
    if (!box) return;
    const shown = feed.expanded ? feed.items : feed.items.slice(0, CARDS_COLLAPSED);
    const cards = shown.map((item, index) => {
      const card = el('article', { class: 'v4-card v4-card-' + kind, role: 'button', tabindex: '0', 'data-fp': item.fp, 'data-kind': kind },
        cardPicture(kind, item, index),
        el('div', { class: 'v4-card-body' },
          el('div', { class: 'v4-card-date' }, isSeen(item) ? null : newBadge(), el('span', null, item.date)),
          el('div', { class: 'v4-card-title' }, item.title),
          cardText(item),
          el('span', { class: 'v4-card-more' }, t('v4ReadMore'))));
      return card;
    });
    box.replaceChildren(...cards);
    v4BakeArtIn(box);
    updateMoreButton(kind);
  }

  function updateMoreButton(kind) {
    const feed = FEEDS[kind];
    const btn = $(kind + '-more-btn');
    if (!btn) return;
    btn.hidden = feed.items.length <= CARDS_COLLAPSED;
    setText(btn, feed.expanded ? t('v4ShowLess') : t(kind === 'news' ? 'v4AllNews' : 'v4AllUpdates'));
  }

  function feedItemByFp(kind, fp) {
    return FEEDS[kind].items.find((it) => it.fp === fp) || null;
  }

  function feedsInitCards() {
    for (const kind of FEED_KINDS) {
      const box = feedContainer(kind);
      const open = (ev) => {
        const card = ev.target.closest('.v4-card');
        if (!card) return;
        const item = feedItemByFp(card.getAttribute('data-kind'), card.getAttribute('data-fp'));
        if (item) v4OpenReader(item);
      };
      on(box, 'click', open);
      on(box, 'keydown', (ev) => {
        if (ev.key === 'Enter') open(ev);
      });
      on($(kind + '-more-btn'), 'click', () => {
        FEEDS[kind].expanded = !FEEDS[kind].expanded;
        renderCards(kind);
        scheduleSeenWatch();
      });
    }
  }

  // ---- hero slider

  const HERO_ART = [['castle', 'ember'], ['dragon', 'dusk'], ['tower', 'night'], ['forest', 'aurora']];

  function heroEntries() {
    return sortByTime(FEEDS.news.items.concat(FEEDS.changelog.items)).slice(0, HERO_MAX);
  }

  function renderHero() {
    const slides = $('v4-hero-slides');
    if (!slides) return;
    HERO.entries = heroEntries();
    const hero = $('v4-hero');
    const nodes = [];
    if (!HERO.entries.length) {
      const slide = el('div', { class: 'v4-hero-slide is-fallback' });
      artSetBackground(slide, v4SceneArt('ember', 'hero0', 'castle', 3.6));
      nodes.push(slide);
    } else {
      HERO.entries.forEach((item, i) => {
        const slide = el('div', { class: 'v4-hero-slide', 'data-index': String(i) });
        const image = safeImageUrl(item.image);
        if (image) slide.style.backgroundImage = cssUrl(image);
        else artSetBackground(slide, v4SceneArt(HERO_ART[i % 4][1], 'hero' + i, HERO_ART[i % 4][0], 3.6));
        nodes.push(slide);
      });
    }
    slides.replaceChildren(...nodes);
    toggleClass(hero, 'is-single', HERO.entries.length <= 1);
    if (HERO.index >= Math.max(1, HERO.entries.length)) HERO.index = 0;
    const dots = $('v4-hero-dots');
    if (dots) dots.replaceChildren(...HERO.entries.map((_, i) => el('button', { type: 'button', class: 'v4-hero-dot', 'data-index': String(i), 'aria-label': String(i + 1) })));
    showHeroSlide(HERO.index, true);
    v4BakeArtIn(slides);
    restartHeroTimer();
  }

  function showHeroSlide(index, instant) {
    const count = HERO.entries.length;
    const slides = $$('#v4-hero-slides .v4-hero-slide');
    HERO.index = count ? ((index % count) + count) % count : 0;
    slides.forEach((s, i) => s.classList.toggle('is-active', i === HERO.index));
    $$('#v4-hero-dots .v4-hero-dot').forEach((d, i) => d.classList.toggle('is-active', i === HERO.index));
    const date = $('v4-hero-date');
    const more = $('v4-hero-more');
    const picBox = $('v4-hero-pic');
    const hero = $('v4-hero');
    if (!count) {
      clear(date);
      setText($('v4-hero-title'), trimStr(SHELL.boot && SHELL.boot.projectTitle) || 'Vesnor');
      setText($('v4-hero-text'), t('v4HeroWelcome'));
      toggleClass($('v4-hero-text'), 'is-lines', false);
      show(more, false);
      setText($('v4-hero-counter'), '');
      show(picBox, false);
      toggleClass(hero, 'has-pic', false);
      return;
    }
    const item = HERO.entries[HERO.index];
    if (date) {
      date.replaceChildren(isSeen(item) ? '' : newBadge(), el('span', { class: 'v4-hero-kind' }, t(item.kind === 'news' ? 'news' : 'launcherUpdates')),
        item.date ? el('span', { class: 'v4-hero-sep' }, ' · ' + item.date) : '');
    }
    setText($('v4-hero-title'), item.title);
    const heroText = $('v4-hero-text');
    setText(heroText, item.kind === 'changelog' ? textLines(item.text).join('\n') : collapseSpaces(item.text));
    toggleClass(heroText, 'is-lines', item.kind === 'changelog');
    show(more, true);
    setText($('v4-hero-counter'), HERO.index + 1 + '/' + count);
    const image = safeImageUrl(item.image);
    toggleClass(hero, 'has-pic', !!image);
    const img = $('v4-hero-pic-img');
    show(picBox, !!image);
    if (!picBox || !img) return;
    if (!image) {
      img.removeAttribute('src');
    } else if (img.getAttribute('src') !== image) {
      picBox.classList.add('is-fading');
      clearTimeout(HERO.fadeTimer);
      HERO.fadeTimer = setTimeout(() => {
        img.src = image;
        picBox.classList.remove('is-fading');
      }, instant ? 0 : 220);
    }
  }

  function restartHeroTimer() {
    clearInterval(HERO.timer);
    HERO.timer = 0;
    if (HERO.entries.length <= 1) return;
    HERO.timer = setInterval(() => {
      if (HERO.hover || anyOverlayOpen() || document.hidden || shellIsIdle()) return;
      showHeroSlide(HERO.index + 1, false);
    }, HERO_INTERVAL);
  }

  function feedsInitHero() {
    const hero = $('v4-hero');
    on(hero, 'mouseenter', () => { HERO.hover = true; });
    on(hero, 'mouseleave', () => { HERO.hover = false; });
    on($('v4-hero-prev'), 'click', () => { showHeroSlide(HERO.index - 1); restartHeroTimer(); });
    on($('v4-hero-next'), 'click', () => { showHeroSlide(HERO.index + 1); restartHeroTimer(); });
    on($('v4-hero-dots'), 'click', (ev) => {
      const dot = ev.target.closest('.v4-hero-dot');
      if (!dot) return;
      showHeroSlide(+dot.getAttribute('data-index'));
      restartHeroTimer();
    });
    const openCurrent = () => {
      const item = HERO.entries[HERO.index];
      if (item) v4OpenReader(item);
    };
    on($('v4-hero-more'), 'click', openCurrent);
    on($('v4-hero-pic'), 'click', openCurrent);
  }

  // ---- reader

  function readerIsOpen() {
    return shown($('v4-reader'));
  }

  function v4OpenReader(item) {
    closeOtherOverlays('reader');
    READER.item = item;
    setText($('v4-reader-kind'), t(item.kind === 'news' ? 'news' : 'launcherUpdates'));
    setText($('v4-reader-date'), item.date);
    setText($('v4-reader-title'), item.title);
    const text = $('v4-reader-text');
    if (text) text.replaceChildren(...String(item.text || '').split(/\n{2,}/).map((para) => el('p', null, para)));
    const imageBox = $('v4-reader-image');
    const image = safeImageUrl(item.image);
    if (imageBox) imageBox.replaceChildren(image ? el('img', { src: image, alt: '' }) : '');
    show(imageBox, !!image);
    show($('v4-reader-open'), !!safeUrl(item.link));
    show($('v4-reader'), true);
    markSeen(item.kind, [item.fp]);
    renderCards(item.kind);
    showHeroSlide(HERO.index, true);
    v4OnOverlayChange();
    const close = $('v4-reader-close');
    if (close) close.focus();
  }

  function closeReader() {
    if (!readerIsOpen()) return;
    show($('v4-reader'), false);
    READER.item = null;
    v4OnOverlayChange();
  }

  function feedsInitReader() {
    registerOverlay('reader', readerIsOpen, closeReader);
    on($('v4-reader-close'), 'click', closeReader);
    on($('v4-reader-open'), 'click', () => {
      if (READER.item) openExternal(READER.item.link);
    });
  }

  // ---- seen markers

  function loadFeedSeenMap() {
    if (SEEN.map) return SEEN.map;
    const map = { news: {}, changelog: {}, mods: {} };
    const boot = SHELL.boot && isObject(SHELL.boot.feedSeen) ? SHELL.boot.feedSeen : {};
    for (const branch of ['news', 'changelog', 'mods']) {
      if (!isObject(boot[branch])) continue;
      for (const k of Object.keys(boot[branch])) if (boot[branch][k]) map[branch][k] = 1;
    }
    const stored = storageGetJson(FEED_SEEN_KEY);
    if (isObject(stored)) {
      for (const branch of ['news', 'changelog']) {
        if (isObject(stored[branch])) for (const k of Object.keys(stored[branch])) map[branch][k] = stored[branch][k];
      }
      if (isObject(stored.mods)) for (const k of Object.keys(stored.mods)) if (stored.mods[k]) map.mods[k] = 1;
    }
    SEEN.map = map;
    return map;
  }

  function seenPayload() {
    const map = loadFeedSeenMap();
    return { news: map.news || {}, changelog: map.changelog || {}, mods: map.mods || {} };
  }

  function saveFeedSeenMap(map) {
    SEEN.map = map || loadFeedSeenMap();
    storageSet(FEED_SEEN_KEY, JSON.stringify(SEEN.map));
    SEEN.dirty = true;
    clearTimeout(SEEN.saveTimer);
    SEEN.saveTimer = setTimeout(flushFeedSeenToNative, 350);
  }

  function flushFeedSeenToNative() {
    clearTimeout(SEEN.saveTimer);
    SEEN.saveTimer = 0;
    SEEN.dirty = false;
    ipcSend({ cmd: 'feed_seen_save', payload: seenPayload() });
  }

  function flushPendingSeen() {
    if (SEEN.dirty) flushFeedSeenToNative();
  }

  function markSeen(kind, fps) {
    const map = loadFeedSeenMap();
    let changed = false;
    for (const fp of fps) {
      if (!map[kind][fp]) {
        map[kind][fp] = 1;
        changed = true;
      }
    }
    if (changed) {
      saveFeedSeenMap(map);
      updateUnreadBadges();
    }
  }

  function unreadCount(kind) {
    const branch = loadFeedSeenMap()[kind] || {};
    return FEEDS[kind].fps.filter((fp) => !branch[fp]).length;
  }

  function updateUnreadBadges() {
    for (const kind of FEED_KINDS) {
      const badge = $(kind + '-unread-badge');
      if (!badge) continue;
      const n = unreadCount(kind);
      setText(badge, n ? countBadge(n) : '');
      badge.classList.toggle('is-visible', n > 0);
      badge.classList.toggle('is-pulse', n > 0);
    }
    // cards and hero lose their NEW badge once seen
    for (const card of $$('.v4-card')) {
      const item = feedItemByFp(card.getAttribute('data-kind'), card.getAttribute('data-fp'));
      const badge = card.querySelector('.v4-new-badge');
      if (item && badge && isSeen(item)) badge.remove();
    }
    const heroItem = HERO.entries[HERO.index];
    const heroBadge = $('v4-hero-date') && $('v4-hero-date').querySelector('.v4-new-badge');
    if (heroItem && heroBadge && isSeen(heroItem)) heroBadge.remove();
  }

  function feedSurfaceVisible() {
    return !!$('v4-home') && !anyOverlayOpen();
  }

  function stopSeenWatch() {
    clearTimeout(SEEN.watchTimer);
    cancelAnimationFrame(SEEN.watchFrame);
    if (SEEN.watch) SEEN.watch.disconnect();
    SEEN.watch = null;
  }

  function scheduleSeenWatch() {
    stopSeenWatch();
    if (!feedSurfaceVisible()) return;
    SEEN.watchFrame = requestAnimationFrame(() => {
      SEEN.watchTimer = setTimeout(startSeenWatch, 700);
    });
  }

  function startSeenWatch() {
    if (!feedSurfaceVisible()) return;
    if (!window.IntersectionObserver) {
      for (const kind of FEED_KINDS) markSeen(kind, FEEDS[kind].fps);
      return;
    }
    SEEN.watch = new IntersectionObserver((entries, observer) => {
      for (const entry of entries) {
        if (!entry.isIntersecting || entry.intersectionRatio < 0.2) continue;
        const card = entry.target;
        observer.unobserve(card);
        markSeen(card.getAttribute('data-kind'), [card.getAttribute('data-fp')]);
      }
    }, { root: $('v4-home'), threshold: [0.2] });
    for (const card of $$('.v4-card')) {
      const item = feedItemByFp(card.getAttribute('data-kind'), card.getAttribute('data-fp'));
      if (item && !isSeen(item)) SEEN.watch.observe(card);
    }
  }

  function v4OnOverlayChange() {
    if (feedSurfaceVisible()) scheduleSeenWatch();
    else stopSeenWatch();
  }

  function feedsBoot(cfg) {
    SEEN.map = null;
    for (const kind of FEED_KINDS) {
      const feed = FEEDS[kind];
      clearTimeout(feed.timer);
      feed.url = trimStr(cfg[kind + 'FeedUrl']);
      feed.data = cfg[kind + 'FeedData'] === undefined ? null : cfg[kind + 'FeedData'];
      feed.items = [];
      feed.fps = [];
      feed.expanded = false;
      feed.fetchSeq++;
    }
    if (cfg.deferFeeds === true) {
      for (const kind of FEED_KINDS) {
        const feed = FEEDS[kind];
        feed.deferred = feed.data == null && !!feed.url;
        if (feed.deferred) feedLoading(kind);
        else applyFeedForLang(kind, I18N.code);
      }
      renderHero();
    } else {
      for (const kind of FEED_KINDS) reloadFeed(kind, I18N.code);
    }
  }

  function feedsApplyData(kind, value) {
    const feed = FEEDS[kind];
    feed.data = value;
    feed.deferred = false;
    reloadFeed(kind, I18N.code);
  }

  function feedsSetLang(code) {
    for (const kind of FEED_KINDS) {
      if (FEEDS[kind].deferred) feedLoading(kind);
      else reloadFeed(kind, code);
    }
  }

  function feedsInit() {
    feedsInitCards();
    feedsInitHero();
    feedsInitReader();
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) flushPendingSeen();
    });
    window.addEventListener('pagehide', flushPendingSeen);
    window.addEventListener('beforeunload', flushPendingSeen);
  }

  return {
    SEEN, renderHero, loadFeedSeenMap, saveFeedSeenMap, v4OnOverlayChange, feedsBoot, feedsApplyData,
    feedsSetLang, feedsInit,
  };
})();
