// The page protocol: the host calls only window.LauncherUI.boot, setLang and applyPatch;
// commands go back through ipcSend (ipc.js).

const Protocol = (() => {
  const { $, setText, isObject, str } = Dom;
  const { I18N, i18nSetCatalog, i18nSetCode, applyStaticTexts, markLangMenus } = I18n;
  const {
    SHELL, shellSetMaximized, shellScheduleZoom, renderLinkBar, shellSetBackground, shellSetLogo,
    ensurePlayButton, shellSetBusy, setActiveClient, setClassicEnabled, showAppModal, shellInit,
  } = Shell;
  const { SEEN, renderHero, feedsBoot, feedsApplyData, feedsSetLang, feedsInit } = Feeds;
  const { SERVERS, tickServerTimers, renderHeroServers, layoutServerPanel, serversInit } = Servers;
  const { renderStreams, streamsBoot, streamsApplyData, streamsInit } = Streams;
  const { MODS, modsIsOpen, renderModsPanel, modsApplySnapshot, modsApplyProgress, modsApplyLoading, modsInit } = Mods;
  const { autologinApplyPatch, autologinInit } = Autologin;
  const { queueHotPatch, renderActivity, journalAdd, progressBoot, progressInit } = Progress;
  const {
    settingsSetMirrorState, renderMirrorList, settingsApplyPatch, settingsSetGamePath, settingsInit,
  } = Settings;

  function boot(cfg) {
    cfg = isObject(cfg) ? cfg : {};
    SHELL.boot = cfg;
    SEEN.map = null;
    // text tables
    i18nSetCatalog(cfg.langCatalog, str(cfg.langCode) || 'en');
    applyStaticTexts();
    markLangMenus(I18N.code);
    // title and version
    const title = str(cfg.projectTitle) || 'Launcher';
    setText($('project-title'), title);
    setText($('v2-sidebar-title'), title);
    document.title = title;
    setText($('version-text'), str(cfg.versionText));
    // links, background, logo
    SHELL.urls = isObject(cfg.urls) ? cfg.urls : {};
    renderLinkBar();
    shellSetBackground(cfg);
    shellSetLogo(cfg);
    // feeds
    feedsBoot(cfg);
    ensurePlayButton();
    applyStaticTexts();
    layoutServerPanel(cfg.serverPanel === true);
    streamsBoot(cfg);
    // mirrors
    settingsSetMirrorState({
      updateMirrors: cfg.updateMirrors || [], showMirrorPicker: cfg.showMirrorPicker === true,
      mirrorPreferredUrl: str(cfg.mirrorPreferredUrl), mirrorActiveUrl: str(cfg.mirrorActiveUrl),
    });
    renderMirrorList();
    // journal, activity, folders, mods
    progressBoot();
    SHELL.gamePaths = isObject(cfg.gamePaths) ? { interlude: str(cfg.gamePaths.interlude), classic: str(cfg.gamePaths.classic) } : {};
    MODS.snapshot = cfg.modsSnapshot === undefined ? null : cfg.modsSnapshot;
    MODS.progress = null;
    MODS.loading = false;
    MODS.fetchAgain = false;
    // edition
    setClassicEnabled(cfg.showClassicClient === true);
    const wanted = str(cfg.activeClient) || 'interlude';
    if (wanted === 'classic' && !SHELL.classicEnabled) {
      setActiveClient('interlude', true);
    } else {
      setActiveClient(wanted, false);
    }
    renderModsPanel();
    renderActivity();
    shellScheduleZoom();
    document.documentElement.setAttribute('data-booted', '');
  }

  function setLang(code) {
    if (!code) return;
    i18nSetCode(String(code));
    applyStaticTexts();
    markLangMenus(I18N.code);
    renderLinkBar();
    feedsSetLang(I18N.code);
    ensurePlayButton();
    renderMirrorList();
    if (SERVERS.data != null) {
      SERVERS.signature = null;
      renderHeroServers(SERVERS.data);
    }
    tickServerTimers();
    renderStreams();
    if (modsIsOpen()) renderModsPanel();
  }

  function applyPatch(p) {
    if (!isObject(p)) return;
    if (p.setLang) setLang(p.setLang);
    if (typeof p.windowMaximized === 'boolean') shellSetMaximized(p.windowMaximized);
    if (p.syncHeaderLang) markLangMenus(String(p.syncHeaderLang));
    if (typeof p.updateRunning === 'boolean') shellSetBusy(p.updateRunning);
    if (p.modsSnapshot !== undefined) modsApplySnapshot(p.modsSnapshot);
    if (p.modProgress !== undefined) modsApplyProgress(p.modProgress);
    if (typeof p.modsLoading === 'boolean') modsApplyLoading(p.modsLoading);
    if (p.newsFeedData !== undefined) feedsApplyData('news', p.newsFeedData);
    if (p.changelogFeedData !== undefined) feedsApplyData('changelog', p.changelogFeedData);
    if (p.streamsFeedData !== undefined) streamsApplyData(p.streamsFeedData);
    if (p.mirrorPreferredUrl !== undefined || p.mirrorActiveUrl !== undefined) {
      settingsSetMirrorState({ mirrorPreferredUrl: p.mirrorPreferredUrl, mirrorActiveUrl: p.mirrorActiveUrl });
      renderMirrorList();
    }
    if (p.logText != null) journalAdd(p.logText);
    queueHotPatch(p);
    if (p.homeHeroServers != null) renderHeroServers(p.homeHeroServers);
    if (p.modal) showAppModal(p.modal);
    if (p.autologin) autologinApplyPatch(p.autologin);
    if (p.settings) settingsApplyPatch(p.settings);
    if (p.gamePath && isObject(p.gamePath)) settingsSetGamePath(str(p.gamePath.client), str(p.gamePath.value));
  }

  // The host's entry points exist before anything else runs, so a fault while the page sets
  // itself up can cost one region, never the page.
  window.LauncherUI = { boot, setLang, applyPatch };

  function initPage() {
    const steps = [shellInit, feedsInit, serversInit, streamsInit, modsInit, autologinInit, progressInit, settingsInit,
      () => i18nSetCatalog({}, 'en'), ensurePlayButton, renderHero];
    for (const step of steps) {
      try {
        step();
      } catch (e) {
        console.error(e);
      }
    }
  }

  initPage();

  return {};
})();
