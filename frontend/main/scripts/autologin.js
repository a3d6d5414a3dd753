// Autologin panel: folders and accounts kept by the host. The panel shows the
// host's store and nothing else: a change goes to the host as a whole new
// store and shows once the host sends back what it saved; a refused one
// leaves the list as saved and its error in the editor. The page's storage
// holds a copy without passwords, only to show the panel before the host answers.

const Autologin = (() => {
  const {
    el, $, $$, show, on, toggleClass, setDisabled, inputValue, storageSet, storageGetJson, isObject, str,
    uuid4,
  } = Dom;
  const { ipcSend } = Ipc;
  const { I18N, textsApplied, t } = I18n;
  const { SHELL, registerOverlay, closeOtherOverlays } = Shell;
  const { v4OnOverlayChange } = Feeds;

  const AUTOLOGIN_KEY = 'vesnor_autologin_v1';
  const AL = {
    store: { folders: [], accounts: [] }, open: false, filter: 'all', hostStore: false, editor: null, dragId: null,
    // The save sent and not yet answered ({ then }: what to do once it is saved), else null.
    saving: null, error: '',
  };

  function autologinIsOpen() {
    return AL.open;
  }

  function normaliseStore(value) {
    const src = isObject(value) ? value : {};
    const folders = (Array.isArray(src.folders) ? src.folders : []).filter(isObject).map((f) => ({
      id: str(f.id) || uuid4(), name: str(f.name), order: Number(f.order) || 0,
    }));
    const accounts = (Array.isArray(src.accounts) ? src.accounts : []).filter(isObject).map((a) => ({
      id: str(a.id) || uuid4(), folder_id: typeof a.folder_id === 'string' && a.folder_id ? a.folder_id : null,
      title: str(a.title), login: str(a.login), password: str(a.password), order: Number(a.order) || 0,
    }));
    return { folders, accounts };
  }

  // The storage copy never carries a password.
  function storeWithoutPasswords(store) {
    return {
      folders: store.folders.map((f) => ({ id: f.id, name: f.name, order: f.order })),
      accounts: store.accounts.map((a) => ({ id: a.id, folder_id: a.folder_id, title: a.title, login: a.login, order: a.order })),
    };
  }

  function loadAutologinCopy() {
    const stored = storageGetJson(AUTOLOGIN_KEY);
    if (!isObject(stored)) return;
    const store = normaliseStore(stored);
    for (const a of store.accounts) a.password = '';
    AL.store = store;
  }

  function storeCopy(store) {
    return { folders: store.folders.map((f) => ({ ...f })), accounts: store.accounts.map((a) => ({ ...a })) };
  }

  // Sends the changed copy of the store; one save at a time, each answered
  // by the host with the store it saved or with the error.
  function sendSave(draft, then) {
    // Only a store that came from the host may be saved back: the storage copy has no passwords.
    if (!AL.hostStore || AL.saving) return;
    AL.saving = { then: then || null };
    setEditorBusy(true);
    ipcSend({ cmd: 'autologin_save', store: draft });
  }

  function sortedFolders() {
    const collator = new Intl.Collator(I18N.code || 'ru');
    return AL.store.folders.slice().sort((a, b) => a.order - b.order || collator.compare(a.name, b.name));
  }

  function filteredAccounts() {
    const query = inputValue($('autologin-search')).trim().toLocaleLowerCase();
    const collator = new Intl.Collator(I18N.code || 'ru');
    const folderIds = new Set(AL.store.folders.map((f) => f.id));
    return {
      query,
      accounts: AL.store.accounts.filter((a) => {
        if (AL.filter === 'root' && a.folder_id && folderIds.has(a.folder_id)) return false;
        if (AL.filter !== 'all' && AL.filter !== 'root' && a.folder_id !== AL.filter) return false;
        return !query || (a.title + ' ' + a.login).toLocaleLowerCase().includes(query);
      }).sort((a, b) => a.order - b.order || collator.compare(a.login, b.login)),
    };
  }

  function folderItem(filter, label, count, extraClass) {
    return el('div', { class: 'al-folder' + (AL.filter === filter ? ' is-active' : '') + (extraClass || ''), role: 'listitem', tabindex: '0', 'data-filter': filter },
      el('i', { class: filter === 'all' ? 'fa-solid fa-users' : filter === 'root' ? 'fa-regular fa-folder' : 'fa-solid fa-folder', 'aria-hidden': 'true' }),
      el('span', { class: 'al-folder-name' }, label), el('span', { class: 'al-folder-count' }, String(count)));
  }

  function accountCard(a) {
    const title = a.title.trim();
    // Until the host's store arrives the accounts carry no passwords: nothing to play, edit or delete yet.
    const ready = AL.hostStore;
    return el('div', { class: 'al-account', role: 'listitem', draggable: ready ? 'true' : 'false', 'data-account': a.id },
      el('div', { class: 'al-avatar', 'aria-hidden': 'true' }, (title || a.login || '?').slice(0, 1).toUpperCase()),
      el('div', { class: 'al-account-main' },
        el('div', { class: 'al-account-title' }, title || a.login),
        el('div', { class: 'al-account-sub' }, title ? a.login : t('autologinPasswordSaved'))),
      el('div', { class: 'al-account-actions' },
        el('button', { type: 'button', class: 'v4-btn v4-btn-accent al-play', 'data-action': 'play', 'data-account': a.id, disabled: !ready }, t('launcherPlay')),
        el('button', { type: 'button', class: 'v4-icon-btn al-edit', 'data-action': 'edit', 'data-account': a.id, title: t('autologinEditAccount'), 'aria-label': t('autologinEditAccount'), disabled: !ready }, '✎'),
        el('button', { type: 'button', class: 'v4-icon-btn al-delete', 'data-action': 'delete', 'data-account': a.id, title: t('modsRemove'), 'aria-label': t('modsRemove'), disabled: !ready }, '✕')));
  }

  function renderFolders() {
    const folderIds = new Set(AL.store.folders.map((f) => f.id));
    const noFolder = AL.store.accounts.filter((a) => !a.folder_id || !folderIds.has(a.folder_id)).length;
    const box = $('autologin-folders');
    if (!box) return;
    box.replaceChildren(
      folderItem('all', t('autologinAllAccounts'), AL.store.accounts.length),
      folderItem('root', t('autologinNoFolder'), noFolder, ' is-drop'),
      el('div', { class: 'al-folders-head' }, t('autologinFolders')),
      ...sortedFolders().map((f) => folderItem(f.id, f.name, AL.store.accounts.filter((a) => a.folder_id === f.id).length, ' is-drop is-user')));
  }

  function renderAccounts() {
    const box = $('autologin-accounts');
    if (!box) return;
    const { query, accounts } = filteredAccounts();
    box.replaceChildren(...(accounts.length ? accounts.map(accountCard)
      : [el('div', { class: 'v4-feed-msg al-empty' }, t(query ? 'autologinSearchEmpty' : 'autologinEmpty'))]));
  }

  // A click on a folder only moves the mark, so a double click still lands on the same element.
  function selectFilter(filter) {
    AL.filter = filter;
    for (const item of $$('#autologin-folders .al-folder')) item.classList.toggle('is-active', item.getAttribute('data-filter') === filter);
    renderAccounts();
  }

  function renderAutologinError() {
    const line = $('autologin-error');
    if (!line) return;
    line.textContent = AL.error;
    line.hidden = !AL.error;
  }

  function renderAutologinPanel() {
    if (!AL.open) return;
    renderAutologinError();
    const folderIds = new Set(AL.store.folders.map((f) => f.id));
    if (AL.filter !== 'all' && AL.filter !== 'root' && !folderIds.has(AL.filter)) AL.filter = 'all';
    renderFolders();
    renderAccounts();
    toggleClass($('v2-autologin-panel'), 'is-waiting', !AL.hostStore);
    for (const id of ['autologin-add-folder', 'autologin-add-account']) setDisabled($(id), !AL.hostStore);
  }

  // ---- editors (account, folder, confirmation)

  function closeEditor() {
    AL.editor = null;
    const box = $('autologin-editor');
    if (!box) return;
    box.hidden = true;
    box.replaceChildren();
  }

  function field(id, label, value, type) {
    return el('label', { class: 'al-field', for: id }, el('span', null, label),
      el('input', { id, class: 'v4-input', type: type || 'text', value: value || '', autocomplete: 'off', spellcheck: 'false' }));
  }

  // onSave(draft) changes a copy of the store and answers what to do once it
  // is saved (a function), true, or false to keep the editor as it is.
  function showEditor(kind, titleText, body, onSave, saveLabel) {
    const box = $('autologin-editor');
    if (!box) return;
    AL.editor = { kind, onSave };
    box.replaceChildren(el('div', { class: 'al-editor-card', role: 'dialog', 'aria-modal': 'true' },
      el('h3', null, titleText), body, el('p', { class: 'al-editor-error', role: 'alert', hidden: true }),
      el('div', { class: 'al-editor-foot' },
        el('button', { type: 'button', class: 'v4-btn v4-btn-ghost', 'data-action': 'editor-cancel' }, t('cancel')),
        el('button', { type: 'button', class: 'v4-btn v4-btn-accent', 'data-action': 'editor-save' }, saveLabel || t('save')))));
    box.hidden = false;
    const first = box.querySelector('input');
    if (first) first.focus();
  }

  function setEditorBusy(busy) {
    const save = document.querySelector('#autologin-editor [data-action="editor-save"]');
    if (save) save.disabled = busy;
  }

  function showEditorError(text) {
    const line = document.querySelector('#autologin-editor .al-editor-error');
    if (!line) return false;
    line.textContent = text;
    line.hidden = !text;
    return true;
  }

  function editAccount(account) {
    showEditor('account', t(account ? 'autologinEditAccount' : 'autologinAddAccount'), el('div', { class: 'al-fields' },
      field('al-title', t('autologinTitleLabel'), account ? account.title : ''),
      field('al-login', t('autologinLoginLabel'), account ? account.login : ''),
      field('al-password', t('autologinPasswordLabel'), account ? account.password : '', 'password')), (draft) => {
      const login = $('al-login').value.trim();
      if (!login) {
        $('al-login').focus();
        return false;
      }
      const values = { title: $('al-title').value.trim(), login, password: $('al-password').value };
      const edited = account && draft.accounts.find((a) => a.id === account.id);
      if (edited) Object.assign(edited, values);
      else {
        const folder = AL.filter !== 'all' && AL.filter !== 'root' ? AL.filter : null;
        draft.accounts.push({ id: uuid4(), folder_id: folder, ...values, order: draft.accounts.length });
      }
      return true;
    });
  }

  function editFolder(folder) {
    showEditor('folder', t(folder ? 'autologinEditFolder' : 'autologinAddFolder'), el('div', { class: 'al-fields' },
      field('al-folder-name', t('autologinFolderPrompt'), folder ? folder.name : '')), (draft) => {
      const name = $('al-folder-name').value.trim();
      if (!name) {
        $('al-folder-name').focus();
        return false;
      }
      const renamed = folder && draft.folders.find((f) => f.id === folder.id);
      if (renamed) {
        renamed.name = name;
        return true;
      }
      const id = uuid4();
      draft.folders.push({ id, name, order: draft.folders.length });
      return () => { AL.filter = id; };
    });
  }

  function confirmAction(message, change) {
    showEditor('confirm', message, null, (draft) => {
      change(draft);
      return true;
    }, t('autologinConfirmDelete'));
  }

  function deleteFolder(folder) {
    confirmAction(t('autologinDeleteFolderConfirm'), (draft) => {
      draft.folders = draft.folders.filter((f) => f.id !== folder.id);
      for (const a of draft.accounts) if (a.folder_id === folder.id) a.folder_id = null;
    });
  }

  function deleteAccount(account) {
    confirmAction(t('autologinDeleteAccountConfirm'), (draft) => {
      draft.accounts = draft.accounts.filter((a) => a.id !== account.id);
    });
  }

  // The editor stays open until the host has saved the change.
  function saveEditor() {
    if (!AL.editor || AL.saving) return;
    const draft = storeCopy(AL.store);
    const done = AL.editor.onSave(draft);
    if (done === false) return;
    showEditorError('');
    sendSave(draft, typeof done === 'function' ? done : null);
  }

  // ---- panel open/close and patches

  function showAutologinPanel() {
    closeOtherOverlays('autologin');
    AL.open = true;
    show($('v2-autologin-panel'), true);
    v4OnOverlayChange();
  }

  function openAutologinPanel() {
    if (!AL.store.folders.length && !AL.store.accounts.length) loadAutologinCopy();
    showAutologinPanel();
    renderAutologinPanel();
    ipcSend({ cmd: 'open_auto_login' });
  }

  function hideAutologinPanel() {
    AL.open = false;
    AL.error = '';
    closeEditor();
    show($('v2-autologin-panel'), false);
    v4OnOverlayChange();
  }

  function closeAutologinPanel() {
    if (!AL.open) return;
    hideAutologinPanel();
    ipcSend({ cmd: 'close_auto_login' });
  }

  // The host's answer to the save sent: the store it saved, or why it refused.
  function finishSave(p) {
    const { then } = AL.saving;
    AL.saving = null;
    setEditorBusy(false);
    if (p.store === undefined) {
      const text = str(p.error);
      if (!showEditorError(text)) AL.error = text;
      return;
    }
    closeEditor();
    if (then) then();
  }

  function autologinApplyPatch(p) {
    // Answers to a save carry no "visible"; the panel's opening does.
    const answer = AL.saving && p.visible === undefined && (p.store !== undefined || p.error !== undefined);
    if (p.store !== undefined) {
      AL.store = normaliseStore(p.store);
      AL.hostStore = true;
      AL.error = str(p.error);
      storageSet(AUTOLOGIN_KEY, JSON.stringify(storeWithoutPasswords(AL.store)));
    }
    if (answer) finishSave(p);
    if (p.visible === true) {
      if (!AL.open) showAutologinPanel();
      renderAutologinPanel();
    } else if (p.visible === false) {
      if (AL.open) hideAutologinPanel();
    } else if (AL.open) renderAutologinPanel();
  }

  function accountById(id) {
    return AL.store.accounts.find((a) => a.id === id) || null;
  }

  function folderById(id) {
    return AL.store.folders.find((f) => f.id === id) || null;
  }

  // The user folder under an event, or null (also for "all" and "no folder").
  function folderAt(ev) {
    const item = ev.target.closest('.al-folder');
    return item ? folderById(item.getAttribute('data-filter')) : null;
  }

  function autologinInitDrag() {
    const panel = $('v2-autologin-panel');
    if (!panel) return;
    panel.addEventListener('dragstart', (ev) => {
      const card = ev.target.closest('.al-account');
      if (!card || !AL.hostStore) return;
      AL.dragId = card.getAttribute('data-account');
      ev.dataTransfer.setData('text/plain', AL.dragId);
      ev.dataTransfer.effectAllowed = 'move';
    });
    panel.addEventListener('dragover', (ev) => {
      const target = ev.target.closest('.al-folder.is-drop');
      if (target && AL.dragId) {
        ev.preventDefault();
        target.classList.add('is-drop-over');
      }
    });
    panel.addEventListener('dragleave', (ev) => {
      const target = ev.target.closest('.al-folder');
      if (target) target.classList.remove('is-drop-over');
    });
    panel.addEventListener('drop', (ev) => {
      const target = ev.target.closest('.al-folder.is-drop');
      const id = AL.dragId;
      AL.dragId = null;
      if (!target || !accountById(id)) return;
      ev.preventDefault();
      const filter = target.getAttribute('data-filter');
      const draft = storeCopy(AL.store);
      draft.accounts.find((a) => a.id === id).folder_id = filter === 'root' ? null : filter;
      sendSave(draft);
    });
    panel.addEventListener('dragend', () => { AL.dragId = null; });
  }

  function autologinInit() {
    registerOverlay('autologin', autologinIsOpen, closeAutologinPanel);
    on($('auto-login-btn'), 'click', () => {
      if (!SHELL.updateRunning) openAutologinPanel();
    });
    on($('autologin-close-btn'), 'click', closeAutologinPanel);
    on($('autologin-search'), 'input', renderAccounts);
    on($('autologin-add-account'), 'click', () => { if (AL.hostStore) editAccount(null); });
    on($('autologin-add-folder'), 'click', () => { if (AL.hostStore) editFolder(null); });
    const folders = $('autologin-folders');
    on(folders, 'click', (ev) => {
      const item = ev.target.closest('.al-folder');
      if (!item) return;
      selectFilter(item.getAttribute('data-filter'));
    });
    on(folders, 'dblclick', (ev) => {
      const folder = folderAt(ev);
      if (folder && AL.hostStore) editFolder(folder);
    });
    on(folders, 'contextmenu', (ev) => {
      const folder = folderAt(ev);
      ev.preventDefault();
      if (folder && AL.hostStore) deleteFolder(folder);
    });
    on($('autologin-accounts'), 'click', (ev) => {
      const btn = ev.target.closest('[data-action]');
      if (!btn) return;
      const account = accountById(btn.getAttribute('data-account'));
      if (!account) return;
      const action = btn.getAttribute('data-action');
      if (action === 'play' && AL.hostStore) ipcSend({ cmd: 'start_game_account', account: account.login, password: account.password || '' });
      else if (action === 'edit' && AL.hostStore) editAccount(account);
      else if (action === 'delete' && AL.hostStore) deleteAccount(account);
    });
    const editor = $('autologin-editor');
    on(editor, 'click', (ev) => {
      if (ev.target === editor) return closeEditor();
      const btn = ev.target.closest('[data-action]');
      if (!btn) return;
      if (btn.getAttribute('data-action') === 'editor-cancel') closeEditor();
      else saveEditor();
    });
    on(editor, 'keydown', (ev) => {
      if (ev.key === 'Enter' && ev.target.tagName === 'INPUT') {
        ev.preventDefault();
        saveEditor();
      } else if (ev.key === 'Escape') closeEditor();
    });
    autologinInitDrag();
  }

  textsApplied.add(() => {
    if (autologinIsOpen()) renderAutologinPanel();
  });

  return { autologinApplyPatch, autologinInit };
})();
