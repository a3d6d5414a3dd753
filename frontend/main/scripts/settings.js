// Settings dialog: game folders, download servers, parallel downloads, cache,
// language, shortcut and the after-launch action.

const Settings = (() => {
  const {
    el, $, $$, setText, show, shown, on, toggleClass, setDisabled, inputValue, setValue, isObject, str,
    trimStr,
  } = Dom;
  const { ipcSend } = Ipc;
  const { I18N, langMarked, t, shortLangCode, markLangMenus } = I18n;
  const { SHELL, busyChanged } = Shell;

  const SETTINGS = { mirror: { updateMirrors: [], showMirrorPicker: false, mirrorPreferredUrl: '', mirrorActiveUrl: '' }, clearTimer: 0, confirm: false, host: {} };
  const PLACEHOLDER_SERVERS = [
    { name: 'Server EU', url: 'https://eu.update.vesnor.net' },
    { name: 'Server RU', url: 'https://ru.update.vesnor.net' },
  ];

  function settingsIsOpen() {
    return shown($('settings-modal'));
  }

  function settingsSetMirrorState(cfg) {
    const m = SETTINGS.mirror;
    if (cfg.updateMirrors !== undefined) m.updateMirrors = Array.isArray(cfg.updateMirrors) ? cfg.updateMirrors.filter(isObject) : [];
    if (cfg.showMirrorPicker !== undefined) m.showMirrorPicker = cfg.showMirrorPicker === true;
    if (cfg.mirrorPreferredUrl !== undefined) m.mirrorPreferredUrl = str(cfg.mirrorPreferredUrl);
    if (cfg.mirrorActiveUrl !== undefined) m.mirrorActiveUrl = str(cfg.mirrorActiveUrl);
  }

  function renderMirrorList() {
    const list = $('settings-mirror-list');
    if (!list) return;
    const m = SETTINGS.mirror;
    const entries = [{ label: t('launcherMirrorAutoPick'), url: '', auto: true }];
    // Without mirrors of the bundle two placeholders keep the list's shape; their addresses are
    // made up, so they can be seen but never chosen.
    const placeholder = !m.updateMirrors.length;
    for (const mirror of placeholder ? PLACEHOLDER_SERVERS : m.updateMirrors) {
      const url = trimStr(mirror.url);
      if (!url) continue;
      entries.push({ label: trimStr(mirror.name) || url, url, auto: false, placeholder });
    }
    list.replaceChildren(...entries.map((e) => {
      const selected = !e.placeholder && e.url === m.mirrorPreferredUrl;
      const active = !e.auto && !e.placeholder && e.url === m.mirrorActiveUrl;
      return el('button', { type: 'button', role: 'option', class: 'settings-mirror' + (e.auto ? ' is-auto' : '') + (e.placeholder ? ' is-placeholder' : '') + (selected ? ' is-selected' : '') + (active ? ' is-active' : ''), 'data-url': e.url, 'aria-selected': selected ? 'true' : 'false', disabled: e.placeholder, 'aria-disabled': e.placeholder ? 'true' : null },
        el('span', { class: 'settings-mirror-dot', 'aria-hidden': 'true' }), el('span', { class: 'settings-mirror-name' }, e.label),
        e.auto ? null : el('span', { class: 'settings-mirror-url' }, e.url));
    }));
  }

  // The chooser's entry for a code, or null; its text is the language's own name.
  function settingsLangItem(code) {
    return $$('#settings-lang-list [data-lang]').find((li) => li.getAttribute('data-lang') === code) || null;
  }

  function settingsMarkLanguage(code) {
    const select = $('lang-switcher');
    if (select && !Array.from(select.options).some((o) => o.value === code)) {
      // a code the chooser does not list stays as an extra option, so saving never switches it silently
      let opt = select.querySelector('option[data-extra]');
      if (!opt) {
        opt = el('option', { 'data-value': 'extra' });
        opt.setAttribute('data-extra', '');
        select.appendChild(opt);
      }
      opt.value = code;
      opt.textContent = shortLangCode(code);
    }
    setValue(select, code);
    const item = settingsLangItem(code);
    setText($('settings-lang-current'), item ? item.textContent : shortLangCode(code));
    for (const li of $$('#settings-lang-list [data-lang]')) li.classList.toggle('is-active', li === item);
  }

  function setAfterLaunch(value) {
    const v = value === 'close' || value === 'none' ? value : 'minimize';
    for (const opt of $$('#setting-after-game-launch .v4-switch-opt')) {
      const active = opt.getAttribute('data-value') === v;
      opt.classList.toggle('is-active', active);
      opt.setAttribute('aria-checked', active ? 'true' : 'false');
    }
  }

  function afterLaunchValue() {
    const active = document.querySelector('#setting-after-game-launch .v4-switch-opt.is-active');
    return active ? active.getAttribute('data-value') : 'minimize';
  }

  function openSettingsLocal() {
    const boot = SHELL.boot || {};
    const paths = isObject(boot.gamePaths) ? boot.gamePaths : {};
    const il = $('setting-interlude-game-path');
    const cl = $('setting-classic-game-path');
    if (!inputValue(il)) setValue(il, str(SHELL.gamePaths.interlude) || str(paths.interlude));
    if (!inputValue(cl)) setValue(cl, str(SHELL.gamePaths.classic) || str(paths.classic));
    settingsMarkLanguage(I18N.code);
    renderMirrorList();
    show($('settings-modal'), true);
  }

  function closeSettingsLocal() {
    show($('settings-modal'), false);
    show($('settings-lang-list'), false);
    resetClearCache();
  }

  function setChecked(id, value) {
    const box = $(id);
    if (box) box.checked = value;
  }

  // A checkbox the page lacks keeps the host's last value (else the usual default).
  function checkedOr(id, fallback) {
    const box = $(id);
    return box ? box.checked : fallback;
  }

  function settingsApplyPatch(s) {
    if (s.visible === false) {
      closeSettingsLocal();
      return;
    }
    SETTINGS.host = s;
    if (typeof s.maxDownloads === 'number') setValue($('setting-max-concurrent-downloads'), String(s.maxDownloads));
    if (typeof s.cacheEnabled === 'boolean') setChecked('setting-archive-in-appdata', s.cacheEnabled);
    if (typeof s.createDesktopShortcut === 'boolean') setChecked('setting-create-desktop-shortcut', s.createDesktopShortcut);
    if (s.afterGameLaunch !== undefined) setAfterLaunch(str(s.afterGameLaunch));
    if (typeof s.interludeGamePath === 'string') setValue($('setting-interlude-game-path'), s.interludeGamePath);
    if (typeof s.classicGamePath === 'string') setValue($('setting-classic-game-path'), s.classicGamePath);
    if (typeof s.langCode === 'string' && s.langCode) markLangMenus(s.langCode);
    if (s.visible === true && !settingsIsOpen()) {
      renderMirrorList();
      show($('settings-modal'), true);
    }
  }

  function saveSettings() {
    const maxField = $('setting-max-concurrent-downloads');
    const max = maxField ? parseInt(maxField.value, 10) : SETTINGS.host.maxDownloads;
    const host = SETTINGS.host;
    const path = (id, client) => ($(id) ? inputValue($(id)) : str(SHELL.gamePaths[client]));
    ipcSend({
      cmd: 'save_settings',
      max_parallel_downloads: typeof max === 'number' && !isNaN(max) ? max : null,
      cache_in_appdata: checkedOr('setting-archive-in-appdata', host.cacheEnabled === true),
      create_desktop_shortcut: checkedOr('setting-create-desktop-shortcut', host.createDesktopShortcut !== false),
      after_game_launch: afterLaunchValue(),
      language: inputValue($('lang-switcher')) || I18N.code,
      active_client: SHELL.activeClient,
      interlude_game_path: path('setting-interlude-game-path', 'interlude'),
      classic_game_path: path('setting-classic-game-path', 'classic'),
    });
    closeSettingsLocal();
  }

  function settingsSetGamePath(client, value) {
    const key = client === 'classic' ? 'classic' : 'interlude';
    SHELL.gamePaths[key] = value;
    setValue($(key === 'classic' ? 'setting-classic-game-path' : 'setting-interlude-game-path'), value);
  }

  // ---- clear cache: the first press asks, a second press within 6 s clears

  function resetClearCache() {
    clearTimeout(SETTINGS.clearTimer);
    SETTINGS.confirm = false;
    toggleClass($('clear-cache-btn'), 'is-confirm', false);
    setText($('clear-cache-label'), t('clearCacheBtn'));
    show($('clear-cache-note'), false);
  }

  function onClearCache() {
    if (SHELL.updateRunning) return;
    if (SETTINGS.confirm) {
      resetClearCache();
      ipcSend({ cmd: 'clear_cache' });
      return;
    }
    SETTINGS.confirm = true;
    toggleClass($('clear-cache-btn'), 'is-confirm', true);
    setText($('clear-cache-label'), t('clearCacheConfirmBtn'));
    show($('clear-cache-note'), true);
    SETTINGS.clearTimer = setTimeout(resetClearCache, 6000);
  }

  function settingsSetBusy(running) {
    setDisabled($('clear-cache-btn'), running);
  }

  function settingsInit() {
    on($('settings-btn-launcher'), 'click', () => {
      openSettingsLocal();
      ipcSend({ cmd: 'open_settings' });
    });
    for (const id of ['close-modal-btn', 'cancel-settings-btn']) {
      on($(id), 'click', () => {
        closeSettingsLocal();
        ipcSend({ cmd: 'close_settings' });
      });
    }
    on($('save-settings-btn'), 'click', saveSettings);
    for (const btn of $$('.settings-choose')) {
      btn.addEventListener('click', () => ipcSend({ cmd: 'choose_game_dir', client: btn.getAttribute('data-client') }));
    }
    on($('clear-cache-btn'), 'click', onClearCache);
    on($('open-cache-folder-link'), 'click', (ev) => {
      ev.preventDefault();
      ipcSend({ cmd: 'open_cache_folder' });
    });
    on($('settings-mirror-list'), 'click', (ev) => {
      const item = ev.target.closest('.settings-mirror');
      if (!item || item.disabled) return;
      const url = item.getAttribute('data-url') || '';
      ipcSend({ cmd: 'set_update_server', url, rerun_check: false });
      SETTINGS.mirror.mirrorPreferredUrl = url;
      renderMirrorList();
    });
    on($('setting-after-game-launch'), 'click', (ev) => {
      const opt = ev.target.closest('.v4-switch-opt');
      if (opt) setAfterLaunch(opt.getAttribute('data-value'));
    });
    const langList = $('settings-lang-list');
    on($('settings-lang-current'), 'click', () => {
      if (!langList) return;
      langList.hidden = !langList.hidden;
      $('settings-lang-current').setAttribute('aria-expanded', langList.hidden ? 'false' : 'true');
    });
    on(langList, 'click', (ev) => {
      const li = ev.target.closest('[data-lang]');
      if (!li) return;
      settingsMarkLanguage(li.getAttribute('data-lang'));
      langList.hidden = true;
    });
  }

  langMarked.add(settingsMarkLanguage);
  busyChanged.add(settingsSetBusy);

  return { settingsSetMirrorState, renderMirrorList, settingsApplyPatch, settingsSetGamePath, settingsInit };
})();
