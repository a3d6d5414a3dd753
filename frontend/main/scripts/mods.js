// Mods panel: the catalog grid, search and sort, badges, the mod page with its
// gallery, and the full-screen picture viewer.

const Mods = (() => {
  const {
    safeImageUrl, el, $, $$, clear, setText, show, shown, on, toggleClass, inputValue, isObject, ownValue,
    str, countBadge,
  } = Dom;
  const { ipcSend } = Ipc;
  const { I18N, textsApplied, t, showText } = I18n;
  const { SHELL, busyChanged, clientChosen, registerOverlay, closeOtherOverlays, dialogShown } = Shell;
  const { v4SceneArt } = Scene;
  const { artSetBackground, v4BakeArtIn } = Art;
  const { loadFeedSeenMap, saveFeedSeenMap, v4OnOverlayChange } = Feeds;

  const MODS = {
    snapshot: null, progress: null, lastProgressId: null, open: false, detailId: null,
    detailSig: '', fresh: {}, galleryIndex: 0, viewerIndex: 0, viewerPics: [], loading: false, fetchAgain: false,
  };

  function modsIsOpen() {
    return MODS.open;
  }

  function modText(value) {
    if (typeof value === 'string') return value;
    if (!isObject(value)) return '';
    for (const code of [I18N.code, 'en', 'ru', 'uk']) if (typeof value[code] === 'string' && value[code]) return value[code];
    return '';
  }

  function modTitle(mod) {
    return modText(mod.title) || str(mod.id);
  }

  function formatModSize(bytes) {
    const n = Number(bytes) || 0;
    if (n < 1048576) return Math.max(1, Math.round(n / 1024)) + ' KB';
    return (n / 1048576).toFixed(1) + ' MB';
  }

  function modsView() {
    const s = MODS.snapshot;
    if (!isObject(s) || !isObject(s.catalog) || s.catalog.client !== SHELL.activeClient) return null;
    return s;
  }

  function modsList(view) {
    return (Array.isArray(view.catalog.mods) ? view.catalog.mods : []).filter((m) => isObject(m) && str(m.id));
  }

  function installedOf(view, id) {
    const active = isObject(view.state) && Array.isArray(view.state.active) ? view.state.active : [];
    return active.find((a) => isObject(a) && a.id === id) || null;
  }

  function modSeenKey(mod) {
    return SHELL.activeClient + ':' + mod.id + '@' + (mod.revision == null ? '' : String(mod.revision));
  }

  function modState(view, mod) {
    const inst = installedOf(view, mod.id);
    const blockerId = isObject(view.install_blockers) ? ownValue(view.install_blockers, mod.id) : null;
    let blocker = null;
    if (blockerId) {
      const b = modsList(view).find((m) => m.id === blockerId);
      blocker = b ? modTitle(b) : String(blockerId);
    }
    const sameRev = inst && String(inst.revision) === String(mod.revision);
    return { installed: !!inst, sameRev: !!sameRev, blocked: !inst && !!blockerId, blocker };
  }

  function modStatusText(mod, st) {
    const p = MODS.progress;
    if (isObject(p) && p.id === mod.id && (p.percent < 100 || st.installed)) {
      return Math.round(Number(p.percent) || 0) + '% · ' + showText(str(p.status));
    }
    if (st.blocked) return t('modsIncompatibleWith', { name: st.blocker });
    const parts = [];
    const version = str(mod.version).replace(/^[vV]/, '');
    if (str(mod.version)) parts.push('v' + version);
    parts.push(formatModSize(mod.download_size));
    let text = parts.join(' · ');
    if (st.installed) text += ' · ' + t(st.sameRev ? 'modsInstalled' : 'modsUpdateAvailable');
    return text;
  }

  function modAction(mod, st) {
    if (st.installed && st.sameRev) return { cmd: 'remove_mod', label: t('modsRemove'), cls: 'is-remove' };
    if (st.installed) return { cmd: 'install_mod', label: t('modsUpdate'), cls: 'is-update' };
    return { cmd: 'install_mod', label: t('modsInstall'), cls: 'is-install' };
  }

  function modActionBlock(mod, st) {
    const action = modAction(mod, st);
    const btn = el('button', { type: 'button', class: 'v4-btn mod-action ' + action.cls, 'data-action': action.cmd, 'data-id': mod.id }, action.label);
    btn.disabled = SHELL.updateRunning || st.blocked;
    return [el('div', { class: 'mod-status', 'data-id': mod.id }, modStatusText(mod, st)), btn];
  }

  function modFlags(mod, st) {
    const flags = [];
    if (mod.pinned === true) flags.push(el('span', { class: 'mod-flag is-pin', title: t('modsPinned') }, '★'));
    if (st.installed && !st.sameRev) flags.push(el('span', { class: 'mod-flag is-update' }, t('modsFlagUpdate')));
    else if (MODS.fresh[modSeenKey(mod)] === 'new') flags.push(el('span', { class: 'mod-flag is-new' }, t('modsFlagNew')));
    else if (MODS.fresh[modSeenKey(mod)] === 'updated') flags.push(el('span', { class: 'mod-flag is-updated' }, t('modsFlagUpdated')));
    return flags;
  }

  function modsSorted(view) {
    const query = inputValue($('mods-search')).trim().toLocaleLowerCase();
    let mods = modsList(view);
    if (query) {
      mods = mods.filter((m) => {
        const titles = isObject(m.title) ? Object.values(m.title) : [m.title];
        return titles.some((tt) => typeof tt === 'string' && tt.toLocaleLowerCase().includes(query));
      });
    }
    const order = inputValue($('mods-sort')) || 'name-asc';
    const collator = new Intl.Collator(I18N.code || 'ru');
    const byName = (a, b) => collator.compare(modTitle(a), modTitle(b));
    const size = (m) => Number(m.download_size) || 0;
    const cmp = {
      'size-asc': (a, b) => size(a) - size(b),
      'size-desc': (a, b) => size(b) - size(a),
      installed: (a, b) => (installedOf(view, b.id) ? 1 : 0) - (installedOf(view, a.id) ? 1 : 0) || byName(a, b),
      'name-desc': (a, b) => byName(b, a),
      'name-asc': byName,
    }[order] || byName;
    return { query, mods: mods.slice().sort((a, b) => (b.pinned === true ? 1 : 0) - (a.pinned === true ? 1 : 0) || cmp(a, b)) };
  }

  function modCard(view, mod) {
    const st = modState(view, mod);
    const image = safeImageUrl(str(mod.image_url));
    const pic = el('div', { class: 'mod-card-pic', 'data-action': 'detail', 'data-id': mod.id });
    if (image) pic.appendChild(el('img', { src: image, alt: '', loading: 'lazy' }));
    else artSetBackground(pic, v4SceneArt('night', 'mod-' + mod.id, 'tower', 1.8));
    const shots = Array.isArray(mod.screenshots) ? mod.screenshots.filter((s) => isObject(s) && str(s.url)).length : 0;
    return el('article', { class: 'mod-card', 'data-id': mod.id },
      pic,
      el('div', { class: 'mod-card-body' },
        el('div', { class: 'mod-card-title', 'data-action': 'detail', 'data-id': mod.id }, el('span', null, modTitle(mod)), modFlags(mod, st)),
        el('div', { class: 'mod-card-desc' }, modText(mod.description))),
      el('div', { class: 'mod-card-foot' },
        shots > 1 ? el('span', { class: 'mod-shots-badge', title: t('modsFactScreenshots') }, '▣ ' + shots) : null,
        el('button', { type: 'button', class: 'v4-btn v4-btn-ghost mod-details-btn', 'data-action': 'detail', 'data-id': mod.id }, t('modsDetails')),
        modActionBlock(mod, st)));
  }

  function renderModsPanel() {
    updateModsUnreadBadge();
    const grid = $('mods-grid');
    const view = modsView();
    if (MODS.detailId) renderModDetail();
    renderRefreshButton();
    if (!grid) return;
    const loadingMessage = () => el('div', { class: 'v4-feed-msg is-loading' }, el('span', { class: 'v4-spinner', 'aria-hidden': 'true' }), t('modsLoading'));
    if (!view) {
      grid.replaceChildren(loadingMessage());
      return;
    }
    const { query, mods } = modsSorted(view);
    if (!mods.length) {
      // A catalog still being fetched may have mods: it is not called empty yet.
      grid.replaceChildren(!query && MODS.loading ? loadingMessage() : el('div', { class: 'v4-feed-msg' }, t(query ? 'modsSearchEmpty' : 'modsEmpty')));
      return;
    }
    grid.replaceChildren(...mods.map((m) => modCard(view, m)));
    v4BakeArtIn(grid);
  }

  function updateModsUnreadBadge() {
    const badge = $('mods-unread-badge');
    const view = modsView();
    if (!view) {
      show(badge, false);
      return;
    }
    const map = loadFeedSeenMap();
    const mods = modsList(view);
    if (MODS.open) {
      let changed = false;
      for (const mod of mods) {
        const key = modSeenKey(mod);
        if (map.mods[key]) continue;
        const prefix = SHELL.activeClient + ':' + mod.id + '@';
        const before = Object.keys(map.mods).some((k) => k.startsWith(prefix) && k !== key && map.mods[k]);
        map.mods[key] = 1;
        MODS.fresh[key] = before ? 'updated' : 'new';
        changed = true;
      }
      if (changed) saveFeedSeenMap(map);
    }
    const unread = mods.filter((m) => !map.mods[modSeenKey(m)]).length;
    show(badge, unread > 0);
    setText(badge, unread ? countBadge(unread) : '');
    toggleClass(badge, 'is-pulse', unread > 0);
  }

  // ---- mod page

  function modById(view, id) {
    return view ? modsList(view).find((m) => m.id === id) || null : null;
  }

  function modPictures(mod) {
    const shots = (Array.isArray(mod.screenshots) ? mod.screenshots : []).filter((s) => isObject(s) && safeImageUrl(str(s.url)));
    if (shots.length) return shots.map((s) => ({ url: str(s.url), thumb: safeImageUrl(str(s.thumb_url)) ? str(s.thumb_url) : str(s.url) }));
    const image = str(mod.image_url);
    return safeImageUrl(image) ? [{ url: image, thumb: image }] : [];
  }

  function detailsBlocks(details, lead) {
    const paragraphs = String(details || '').split(/\n\s*\n/);
    const squash = (s) => s.replace(/\s+/g, ' ').trim();
    if (paragraphs.length && squash(paragraphs[0]) && squash(paragraphs[0]) === squash(lead)) paragraphs.shift();
    const out = [];
    let para = null;
    let list = null;
    const end = () => { para = null; list = null; };
    for (const raw of paragraphs.join('\n\n').split('\n')) {
      const line = raw.trim();
      if (!line) { end(); continue; }
      const h = /^(#{1,3})\s+(.*)$/.exec(line);
      if (h) { end(); out.push(el('h' + (h[1].length + 2), { class: 'mod-detail-h' }, h[2])); continue; }
      const li = /^(?:- |• |\* )(.*)$/.exec(line);
      if (li) {
        para = null;
        if (!list) { list = el('ul', { class: 'mod-detail-list' }); out.push(list); }
        list.appendChild(el('li', null, li[1]));
        continue;
      }
      list = null;
      if (!para) { para = el('p', { class: 'mod-detail-p' }); out.push(para); } else para.appendChild(el('br'));
      para.appendChild(document.createTextNode(line));
    }
    return out;
  }

  function longDate(seconds) {
    const n = Number(seconds);
    if (!n) return '';
    try {
      return new Date(n * 1000).toLocaleDateString(I18N.code || 'ru', { year: 'numeric', month: 'long', day: 'numeric' });
    } catch (e) {
      return new Date(n * 1000).toDateString();
    }
  }

  function renderModDetail() {
    const box = $('mod-detail');
    const view = modsView();
    const mod = modById(view, MODS.detailId);
    if (!mod) {
      if (view) modsCloseDetail();
      return;
    }
    if (!box) return;
    const st = modState(view, mod);
    const sig = mod.id + '@' + mod.revision + '@' + I18N.code;
    if (sig === MODS.detailSig && box.firstChild) {
      const actions = box.querySelector('.mod-detail-actions');
      if (actions) actions.replaceChildren(...modActionBlock(mod, st));
      return;
    }
    MODS.detailSig = sig;
    MODS.galleryIndex = 0;
    const pics = modPictures(mod);
    const lead = modText(mod.description);
    const files = Number(mod.files_count) || (Array.isArray(mod.target_paths) ? mod.target_paths.length : 0);
    const facts = [
      [t('modsFactSize'), formatModSize(mod.download_size)],
      [t('modsFactFiles'), String(files)],
      str(mod.version) ? [t('modsFactVersion'), 'v' + str(mod.version).replace(/^[vV]/, '')] : null,
      str(mod.author) ? [t('modsFactAuthor'), str(mod.author)] : null,
      mod.published_at ? [t('modsFactUpdated'), longDate(mod.published_at)] : null,
      pics.length > 1 ? [t('modsFactScreenshots'), String(pics.length)] : null,
    ].filter(Boolean);
    const paths = (Array.isArray(mod.target_paths) ? mod.target_paths : []).filter((p) => typeof p === 'string');
    const gallery = el('div', { class: 'mod-gallery' },
      el('div', { class: 'mod-gallery-main', 'data-action': 'viewer' }, pics.length ? el('img', { id: 'mod-gallery-img', src: pics[0].url, alt: '' }) : null),
      pics.length > 1 ? el('div', { class: 'mod-gallery-nav' },
        el('button', { type: 'button', class: 'mod-gallery-arrow', 'data-action': 'prev', 'aria-label': 'Previous' }, '‹'),
        el('span', { class: 'mod-gallery-count', id: 'mod-gallery-count' }, '1 / ' + pics.length),
        el('button', { type: 'button', class: 'mod-gallery-arrow', 'data-action': 'next', 'aria-label': 'Next' }, '›')) : null,
      pics.length > 1 ? el('div', { class: 'mod-gallery-thumbs' }, pics.map((p, i) =>
        el('button', { type: 'button', class: 'mod-thumb' + (i === 0 ? ' is-active' : ''), 'data-action': 'thumb', 'data-index': String(i) }, el('img', { src: p.thumb, alt: '' })))) : null);
    box.replaceChildren(
      el('div', { class: 'mod-detail-main' },
        gallery,
        el('div', { class: 'mod-detail-text' }, el('p', { class: 'mod-detail-lead' }, lead), detailsBlocks(modText(mod.details), lead))),
      el('aside', { class: 'mod-detail-side' },
        el('h2', { class: 'mod-detail-title' }, modTitle(mod), modFlags(mod, st)),
        el('dl', { class: 'mod-facts' }, facts.map(([k, v]) => [el('dt', null, k), el('dd', null, v)])),
        el('div', { class: 'mod-detail-actions' }, modActionBlock(mod, st)),
        el('details', { class: 'mod-files' }, el('summary', null, t('modsChangedFiles') + ' (' + paths.length + ')'),
          el('ul', null, paths.map((p) => el('li', null, p))))));
    box.hidden = false;
    MODS.viewerPics = pics;
    show($('mods-grid'), false);
    show($('mods-back-btn'), true);
  }

  function showGallery(index) {
    const pics = MODS.viewerPics;
    if (!pics.length) return;
    MODS.galleryIndex = ((index % pics.length) + pics.length) % pics.length;
    const img = $('mod-gallery-img');
    if (img) img.src = safeImageUrl(pics[MODS.galleryIndex].url);
    setText($('mod-gallery-count'), MODS.galleryIndex + 1 + ' / ' + pics.length);
    $$('.mod-thumb', $('mod-detail')).forEach((b, i) => b.classList.toggle('is-active', i === MODS.galleryIndex));
  }

  function openModDetail(id) {
    MODS.detailId = id;
    MODS.detailSig = '';
    renderModDetail();
  }

  function modsCloseDetail() {
    MODS.detailId = null;
    MODS.detailSig = '';
    const box = $('mod-detail');
    show(box, false);
    clear(box);
    show($('mods-grid'), true);
    show($('mods-back-btn'), false);
  }

  function modsForgetView() {
    MODS.snapshot = null;
    MODS.progress = null;
  }

  // ---- viewer

  function openViewer(index) {
    const pics = MODS.viewerPics;
    if (!pics.length) return;
    MODS.viewerIndex = index;
    showViewer();
    show($('v2-mod-image-viewer'), true);
  }

  function showViewer() {
    const pics = MODS.viewerPics;
    MODS.viewerIndex = ((MODS.viewerIndex % pics.length) + pics.length) % pics.length;
    const img = $('v2-mod-image-viewer-img');
    if (img) img.src = safeImageUrl(pics[MODS.viewerIndex].url);
    setText($('v2-mod-image-viewer-count'), pics.length > 1 ? MODS.viewerIndex + 1 + ' / ' + pics.length : '');
  }

  function closeViewer() {
    show($('v2-mod-image-viewer'), false);
  }

  // ---- patches

  function modsApplySnapshot(value) {
    MODS.snapshot = value;
    MODS.progress = null;
    MODS.lastProgressId = null;
    renderModsPanel();
  }

  function modsApplyProgress(value) {
    const prevId = MODS.lastProgressId;
    MODS.progress = value;
    MODS.lastProgressId = isObject(value) ? value.id : null;
    if (!MODS.open) return;
    const finished = !isObject(value) || typeof value.percent !== 'number' || value.percent >= 100;
    if (MODS.detailId || finished || value.id !== prevId) {
      renderModsPanel();
      return;
    }
    const line = $$('#mods-grid .mod-status').find((n) => n.getAttribute('data-id') === value.id);
    if (line) setText(line, Math.round(value.percent) + '% · ' + showText(str(value.status)));
    else renderModsPanel();
  }

  // ---- the catalog fetch: the panel says it is loading until the host says the fetch has ended

  // While the catalog is fetched the Refresh button says so and waits.
  function renderRefreshButton() {
    const btn = $('mods-refresh-btn');
    if (!btn) return;
    btn.classList.toggle('is-loading', MODS.loading);
    btn.disabled = MODS.loading;
    setText(btn.querySelector('span'), t(MODS.loading ? 'modsLoading' : 'modsRefresh'));
  }

  function refreshCatalog() {
    if (MODS.loading) return;
    MODS.loading = true;
    renderModsPanel();
    ipcSend({ cmd: 'refresh_mods' });
  }

  function modsApplyLoading(loading) {
    MODS.loading = loading === true;
    if (!MODS.loading && MODS.fetchAgain) {
      // The edition changed during the fetch that ended: its own catalog follows.
      MODS.fetchAgain = false;
      if (MODS.open) {
        refreshCatalog();
        return;
      }
    }
    if (MODS.open) renderModsPanel();
    else renderRefreshButton();
  }

  // ---- opening and events

  function openModsPanel() {
    closeOtherOverlays('mods');
    modsCloseDetail();
    MODS.open = true;
    show($('v2-mods-panel'), true);
    v4OnOverlayChange();
    refreshCatalog();
  }

  function closeModsPanel() {
    if (!MODS.open) return;
    MODS.open = false;
    modsCloseDetail();
    show($('v2-mods-panel'), false);
    v4OnOverlayChange();
  }

  function modsInit() {
    registerOverlay('mods', modsIsOpen, closeModsPanel);
    on($('mods-toggle-btn'), 'click', () => (MODS.open ? closeModsPanel() : openModsPanel()));
    on($('mods-close-btn'), 'click', closeModsPanel);
    on($('mods-back-btn'), 'click', modsCloseDetail);
    on($('mods-refresh-btn'), 'click', () => {
      if (!SHELL.updateRunning) refreshCatalog();
    });
    on($('mods-search'), 'input', renderModsPanel);
    on($('mods-sort'), 'change', renderModsPanel);
    on($('v2-mods-panel'), 'click', (ev) => {
      const target = ev.target.closest('[data-action]');
      if (!target) return;
      const action = target.getAttribute('data-action');
      const id = target.getAttribute('data-id');
      if (action === 'detail') openModDetail(id);
      else if (action === 'install_mod' || action === 'remove_mod') {
        if (!SHELL.updateRunning && !target.disabled) ipcSend({ cmd: action, mod_id: id });
      } else if (action === 'prev') showGallery(MODS.galleryIndex - 1);
      else if (action === 'next') showGallery(MODS.galleryIndex + 1);
      else if (action === 'thumb') showGallery(+target.getAttribute('data-index'));
      else if (action === 'viewer') openViewer(MODS.galleryIndex);
    });
    on($('v2-mod-image-viewer'), 'click', closeViewer);
    document.addEventListener('keydown', (ev) => {
      const viewerOpen = shown($('v2-mod-image-viewer'));
      if (viewerOpen) {
        if (ev.key === 'Escape') closeViewer();
        else if (ev.key === 'ArrowLeft') { MODS.viewerIndex--; showViewer(); } else if (ev.key === 'ArrowRight') { MODS.viewerIndex++; showViewer(); }
        return;
      }
      if (!MODS.open || !MODS.detailId || dialogShown()) return;
      const typing = document.activeElement && /^(INPUT|TEXTAREA|SELECT)$/.test(document.activeElement.tagName);
      if (typing) return;
      if (ev.key === 'Escape') modsCloseDetail();
      else if (ev.key === 'ArrowLeft') showGallery(MODS.galleryIndex - 1);
      else if (ev.key === 'ArrowRight') showGallery(MODS.galleryIndex + 1);
    });
  }

  textsApplied.add(renderRefreshButton);
  busyChanged.add(() => {
    if (modsIsOpen()) renderModsPanel();
    else updateModsUnreadBadge();
  });
  // Another edition has other mods: the open panel starts over and asks the host again.
  clientChosen.add(() => {
    if (!modsIsOpen()) return;
    modsCloseDetail();
    modsForgetView();
    if (MODS.loading) MODS.fetchAgain = true;
    else refreshCatalog();
  });

  return { MODS, modsIsOpen, renderModsPanel, modsApplySnapshot, modsApplyProgress, modsApplyLoading, modsInit };
})();
