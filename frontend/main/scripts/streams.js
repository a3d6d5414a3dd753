// Streams overlay: reading the served list, tiles, counts and the page's own fetch.

const Streams = (() => {
  const {
    safeUrl, safeImageUrl, cssUrl, el, $, setText, show, shown, on, isObject, str, trimStr, fetchJson,
  } = Dom;
  const { t } = I18n;
  const { SITE_URL, registerOverlay, closeOtherOverlays, openExternal } = Shell;
  const { v4SceneArt } = Scene;
  const { v4OnOverlayChange } = Feeds;
  const { siteInLang } = Servers;

  const PLATFORMS = {
    youtube: { label: 'YouTube', colour: '#ff3b3b', palette: 'ember', icon: 'fa-brands fa-youtube' },
    twitch: { label: 'Twitch', colour: '#a970ff', palette: 'dusk', icon: 'fa-brands fa-twitch' },
    kick: { label: 'Kick', colour: '#53fc18', palette: 'aurora', icon: 'fa-solid fa-k' },
    trovo: { label: 'Trovo', colour: '#19d66b', palette: 'aurora', icon: 'fa-solid fa-t' },
  };
  const PLATFORM_HOSTS = { twitch: 'https://www.twitch.tv', kick: 'https://kick.com', trovo: 'https://trovo.live' };
  const STREAM_THEMES = ['castle', 'dragon', 'tower', 'forest'];
  const STREAMS = { items: [], shown: false, fetchSeq: 0 };

  function hostIs(host, domain) {
    return host === domain || host.endsWith('.' + domain);
  }

  function youtubeId(url) {
    const host = url.hostname.toLowerCase();
    const valid = (id) => (/^[A-Za-z0-9_-]{11}$/.test(id || '') ? id : null);
    if (hostIs(host, 'youtu.be')) return valid(url.pathname.split('/')[1]);
    if (!hostIs(host, 'youtube.com')) return null;
    const parts = url.pathname.split('/').filter(Boolean);
    if (parts[0] === 'watch') return valid(url.searchParams.get('v'));
    if ((parts[0] === 'embed' || parts[0] === 'v' || parts[0] === 'live' || parts[0] === 'shorts') && parts[1]) return valid(parts[1]);
    return valid(url.searchParams.get('v'));
  }

  // { platform, open, id } for a recognised link, else null.
  function parseStreamLink(link) {
    const checked = safeUrl(link);
    if (!checked) return null;
    let url;
    try {
      url = new URL(checked);
    } catch (e) {
      return null;
    }
    const host = url.hostname.toLowerCase();
    if (hostIs(host, 'youtube.com') || hostIs(host, 'youtu.be')) {
      const id = youtubeId(url);
      if (!id) return null;
      return { platform: 'youtube', id, open: 'https://www.youtube.com/watch?v=' + encodeURIComponent(id) };
    }
    let platform = null;
    if (hostIs(host, 'twitch.tv')) platform = 'twitch';
    else if (hostIs(host, 'kick.com')) platform = 'kick';
    else if (hostIs(host, 'trovo.live')) platform = 'trovo';
    if (!platform) return null;
    const segments = url.pathname.replace(/\/+$/, '').split('/').filter(Boolean);
    const channel = segments.length ? decodeURIComponentSafe(segments[segments.length - 1]) : '';
    if (!channel) return null;
    return { platform, id: channel, open: PLATFORM_HOSTS[platform] + '/' + encodeURIComponent(channel) };
  }

  function decodeURIComponentSafe(s) {
    try {
      return decodeURIComponent(s);
    } catch (e) {
      return s;
    }
  }

  function readStreamItem(entry) {
    if (!isObject(entry)) return null;
    const link = str(entry.link) || str(entry.url);
    const parsed = parseStreamLink(link);
    if (!parsed) return null;
    let name = (str(entry.name) || str(entry.title)).trim();
    if (!name || name.toLowerCase() === parsed.platform) name = parsed.platform.toUpperCase();
    return {
      name, link: link.trim(), platform: parsed.platform, open: parsed.open, id: parsed.id,
      title: trimStr(entry.title), channel: trimStr(entry.channel), avatar: trimStr(entry.avatar),
      viewers: typeof entry.viewers === 'number' && isFinite(entry.viewers) ? entry.viewers : null,
      live: typeof entry.live === 'boolean' ? entry.live : null,
      startedAt: trimStr(entry.started_at), preview: trimStr(entry.preview), server: trimStr(entry.server),
    };
  }

  function formatCount(n) {
    const trim = (v) => v.replace(/\.0$/, '');
    if (n >= 1000000) return trim((Math.round(n / 100000) / 10).toFixed(1)) + 'M';
    if (n >= 10000) return Math.round(n / 1000) + 'K';
    if (n >= 1000) return trim((Math.round(n / 100) / 10).toFixed(1)) + 'K';
    return String(n);
  }

  function uptimeText(startedAt) {
    const ms = Date.parse(startedAt);
    if (isNaN(ms)) return '';
    const mins = Math.floor((Date.now() - ms) / 60000);
    if (mins < 1 || mins > 48 * 60) return '';
    const h = Math.floor(mins / 60);
    return h > 0 ? t('v4UptimeHM', { h, m: mins % 60 }) : t('v4UptimeM', { m: mins });
  }

  function streamTile(item, index) {
    const p = PLATFORMS[item.platform];
    const live = item.live !== false;
    const plain = item.title || item.name;
    const title = !plain || plain.toLowerCase() === item.platform ? t('v4StreamOn', { platform: p.label }) : plain;
    const channel = item.channel || (item.name && item.name.toLowerCase() !== item.platform ? item.name : p.label);
    const layers = [];
    const preview = safeImageUrl(item.preview);
    if (preview) layers.push(preview);
    if (item.platform === 'youtube') {
      layers.push('https://i.ytimg.com/vi/' + encodeURIComponent(item.id) + '/hq720.jpg');
      layers.push('https://i.ytimg.com/vi/' + encodeURIComponent(item.id) + '/mqdefault.jpg');
    }
    const art = v4SceneArt(p.palette, 'stream-' + index, STREAM_THEMES[index % 4], 16 / 9);
    const pic = el('div', { class: 'v4-stream-pic' });
    pic.style.backgroundImage = layers.map(cssUrl).concat(cssUrl(art)).join(', ');
    const badgeParts = [];
    if (live) {
      badgeParts.push(el('span', { class: 'v4-stream-live' }, 'LIVE'));
      if (item.viewers != null) badgeParts.push(el('span', { class: 'v4-stream-viewers' }, ' · ' + formatCount(item.viewers)));
      const up = item.startedAt ? uptimeText(item.startedAt) : '';
      if (up) badgeParts.push(el('span', { class: 'v4-stream-uptime' }, ' · ' + up));
    } else badgeParts.push(el('span', { class: 'v4-stream-video' }, t('v4StreamVideo')));
    const metaParts = [];
    if (item.viewers != null) metaParts.push(formatCount(item.viewers) + ' ' + t(live ? 'v4Viewers' : 'v4Views'));
    if (item.server) metaParts.push(item.server);
    const avatar = safeImageUrl(item.avatar);
    const tile = el('div', { class: 'v4-stream-tile' + (live ? ' is-live' : ''), role: 'link', tabindex: '0', 'data-index': String(index) },
      el('div', { class: 'v4-stream-media' }, pic, el('div', { class: 'v4-stream-badges' }, badgeParts)),
      el('div', { class: 'v4-stream-body' },
        el('div', { class: 'v4-stream-title' }, title),
        el('div', { class: 'v4-stream-channel' },
          avatar ? el('img', { class: 'v4-stream-avatar', src: avatar, alt: '' }) : el('i', { class: p.icon + ' v4-stream-picon', 'aria-hidden': 'true' }),
          el('span', null, channel)),
        el('div', { class: 'v4-stream-meta' }, metaParts.length ? metaParts.join(' · ') : p.label)));
    tile.style.setProperty('--platform', p.colour);
    return tile;
  }

  function showStreams(list) {
    STREAMS.items = (Array.isArray(list) ? list : []).map(readStreamItem).filter(Boolean);
    STREAMS.shown = true;
    renderStreams();
  }

  function renderStreams() {
    const items = STREAMS.items;
    show($('streams-live-badge'), items.length > 0);
    const liveCount = items.filter((it) => it.live !== false).length;
    const count = $('v4-streams-count');
    setText(count, liveCount + ' LIVE');
    show(count, liveCount > 0);
    const grid = $('v4-streams-grid');
    if (!grid) return;
    if (!items.length) {
      grid.replaceChildren(el('div', { class: 'v4-streams-empty' }, el('div', { class: 'v4-feed-msg-title' }, t('launcherStreamsEmptyTitle')),
        el('div', { class: 'v4-feed-msg-text' }, t('launcherStreamsEmptySub'))));
      return;
    }
    grid.replaceChildren(...items.map(streamTile));
  }

  function streamsFetchOwn(cfg) {
    let address = trimStr(cfg.streamsFeedUrl) || trimStr(cfg.launcherStreamsUrl);
    if (!address) {
      const hh = safeUrl(str(cfg.homeHeroServersUrl));
      address = (hh ? new URL(hh).origin : SITE_URL) + '/api/launcher-streams';
    }
    const seq = ++STREAMS.fetchSeq;
    fetchJson(address).then((data) => {
      if (seq !== STREAMS.fetchSeq) return;
      showStreams(isObject(data) && Array.isArray(data.streams) ? data.streams : []);
    }, () => {
      if (seq !== STREAMS.fetchSeq) return;
      if (!STREAMS.shown) showStreams([]);
    });
  }

  function streamsBoot(cfg) {
    STREAMS.shown = false;
    STREAMS.items = [];
    const data = cfg.streamsFeedData;
    if (isObject(data) && Array.isArray(data.streams)) {
      STREAMS.fetchSeq++;
      showStreams(data.streams);
    } else {
      renderStreams();
      streamsFetchOwn(cfg);
    }
  }

  function streamsApplyData(value) {
    STREAMS.fetchSeq++;
    showStreams(isObject(value) && Array.isArray(value.streams) ? value.streams : []);
  }

  function streamsIsOpen() {
    return shown($('v4-streams-panel'));
  }

  function openStreams() {
    closeOtherOverlays('streams');
    show($('v4-streams-panel'), true);
    renderStreams();
    v4OnOverlayChange();
  }

  function closeStreams() {
    if (!streamsIsOpen()) return;
    show($('v4-streams-panel'), false);
    v4OnOverlayChange();
  }

  function streamsInit() {
    registerOverlay('streams', streamsIsOpen, closeStreams);
    on($('streams-toggle-btn'), 'click', () => (streamsIsOpen() ? closeStreams() : openStreams()));
    on($('v4-streams-close'), 'click', closeStreams);
    on($('v4-streams-add'), 'click', () => openExternal(siteInLang() + '/panel/stream'));
    const grid = $('v4-streams-grid');
    const open = (ev) => {
      const tile = ev.target.closest('.v4-stream-tile');
      if (!tile) return;
      const item = STREAMS.items[+tile.getAttribute('data-index')];
      if (item) openExternal(item.open || item.link);
    };
    on(grid, 'click', open);
    on(grid, 'keydown', (ev) => {
      if (ev.key === 'Enter') open(ev);
    });
  }

  return { renderStreams, streamsBoot, streamsApplyData, streamsInit };
})();
