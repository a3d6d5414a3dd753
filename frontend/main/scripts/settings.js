// Settings dialog: game folders, download servers, parallel downloads, cache,
// language, shortcut and the after-launch action.

const SETTINGS = { mirror: { updateMirrors: [], showMirrorPicker: false, mirrorPreferredUrl: '', mirrorActiveUrl: '' }, clearTimer: 0, confirm: false };
const PLACEHOLDER_SERVERS = [
  { name: 'Server EU', url: 'https://eu.update.vesnor.net' },
  { name: 'Server RU', url: 'https://ru.update.vesnor.net' },
];

function settingsIsOpen() {
  return !$('settings-modal').hidden;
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
  if (!select) return;
  if (!Array.from(select.options).some((o) => o.value === code)) {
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
  select.value = code;
  const item = settingsLangItem(code);
  setText($('settings-lang-current'), item ? item.textContent : shortLangCode(code));
  for (const li of $$('#settings-lang-list [data-lang]')) li.classList.toggle('is-active', li === item);
}

function setAfterLaunch(value) {
  const v = value === 'close' || value === 'none' ? value : 'minimize';
  for (const opt of $$('#setting-after-game-launch .v4-switch-opt')) {
    const on = opt.getAttribute('data-value') === v;
    opt.classList.toggle('is-active', on);
    opt.setAttribute('aria-checked', on ? 'true' : 'false');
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
  if (!il.value) il.value = str(SHELL.gamePaths.interlude) || str(paths.interlude);
  if (!cl.value) cl.value = str(SHELL.gamePaths.classic) || str(paths.classic);
  settingsMarkLanguage(I18N.code);
  renderMirrorList();
  $('settings-modal').hidden = false;
}

function closeSettingsLocal() {
  $('settings-modal').hidden = true;
  $('settings-lang-list').hidden = true;
  resetClearCache();
}

function settingsApplyPatch(s) {
  if (s.visible === false) {
    closeSettingsLocal();
    return;
  }
  if (typeof s.maxDownloads === 'number') $('setting-max-concurrent-downloads').value = String(s.maxDownloads);
  if (typeof s.cacheEnabled === 'boolean') $('setting-archive-in-appdata').checked = s.cacheEnabled;
  if (typeof s.createDesktopShortcut === 'boolean') $('setting-create-desktop-shortcut').checked = s.createDesktopShortcut;
  if (s.afterGameLaunch !== undefined) setAfterLaunch(str(s.afterGameLaunch));
  if (typeof s.interludeGamePath === 'string') $('setting-interlude-game-path').value = s.interludeGamePath;
  if (typeof s.classicGamePath === 'string') $('setting-classic-game-path').value = s.classicGamePath;
  if (typeof s.langCode === 'string' && s.langCode) markLangMenus(s.langCode);
  if (s.visible === true && !settingsIsOpen()) {
    renderMirrorList();
    $('settings-modal').hidden = false;
  }
}

function saveSettings() {
  const raw = $('setting-max-concurrent-downloads').value;
  const max = parseInt(raw, 10);
  ipcSend({
    cmd: 'save_settings',
    max_parallel_downloads: isNaN(max) ? null : max,
    cache_in_appdata: $('setting-archive-in-appdata').checked,
    create_desktop_shortcut: $('setting-create-desktop-shortcut').checked,
    after_game_launch: afterLaunchValue(),
    language: $('lang-switcher').value,
    active_client: SHELL.activeClient,
    interlude_game_path: $('setting-interlude-game-path').value,
    classic_game_path: $('setting-classic-game-path').value,
  });
  closeSettingsLocal();
}

function settingsSetGamePath(client, value) {
  const key = client === 'classic' ? 'classic' : 'interlude';
  SHELL.gamePaths[key] = value;
  $(key === 'classic' ? 'setting-classic-game-path' : 'setting-interlude-game-path').value = value;
}

// ---- clear cache: the first press asks, a second press within 6 s clears

function resetClearCache() {
  clearTimeout(SETTINGS.clearTimer);
  SETTINGS.confirm = false;
  const btn = $('clear-cache-btn');
  btn.classList.remove('is-confirm');
  setText($('clear-cache-label'), t('clearCacheBtn'));
  $('clear-cache-note').hidden = true;
}

function onClearCache() {
  if (SHELL.updateRunning) return;
  if (SETTINGS.confirm) {
    resetClearCache();
    ipcSend({ cmd: 'clear_cache' });
    return;
  }
  SETTINGS.confirm = true;
  $('clear-cache-btn').classList.add('is-confirm');
  setText($('clear-cache-label'), t('clearCacheConfirmBtn'));
  $('clear-cache-note').hidden = false;
  SETTINGS.clearTimer = setTimeout(resetClearCache, 6000);
}

function settingsSetBusy(running) {
  $('clear-cache-btn').disabled = running;
}

function settingsInit() {
  $('settings-btn-launcher').addEventListener('click', () => {
    openSettingsLocal();
    ipcSend({ cmd: 'open_settings' });
  });
  for (const id of ['close-modal-btn', 'cancel-settings-btn']) {
    $(id).addEventListener('click', () => {
      closeSettingsLocal();
      ipcSend({ cmd: 'close_settings' });
    });
  }
  $('save-settings-btn').addEventListener('click', saveSettings);
  for (const btn of $$('.settings-choose')) {
    btn.addEventListener('click', () => ipcSend({ cmd: 'choose_game_dir', client: btn.getAttribute('data-client') }));
  }
  $('clear-cache-btn').addEventListener('click', onClearCache);
  $('open-cache-folder-link').addEventListener('click', (ev) => {
    ev.preventDefault();
    ipcSend({ cmd: 'open_cache_folder' });
  });
  $('settings-mirror-list').addEventListener('click', (ev) => {
    const item = ev.target.closest('.settings-mirror');
    if (!item || item.disabled) return;
    const url = item.getAttribute('data-url') || '';
    ipcSend({ cmd: 'set_update_server', url, rerun_check: false });
    SETTINGS.mirror.mirrorPreferredUrl = url;
    renderMirrorList();
  });
  $('setting-after-game-launch').addEventListener('click', (ev) => {
    const opt = ev.target.closest('.v4-switch-opt');
    if (opt) setAfterLaunch(opt.getAttribute('data-value'));
  });
  const langList = $('settings-lang-list');
  $('settings-lang-current').addEventListener('click', () => {
    langList.hidden = !langList.hidden;
    $('settings-lang-current').setAttribute('aria-expanded', langList.hidden ? 'false' : 'true');
  });
  langList.addEventListener('click', (ev) => {
    const li = ev.target.closest('[data-lang]');
    if (!li) return;
    settingsMarkLanguage(li.getAttribute('data-lang'));
    langList.hidden = true;
  });
}
