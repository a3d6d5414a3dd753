// Mods panel and autologin panel.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, SIDE_BY_SIDE, baseBoot, boot, patch, sent, takeSent, text, isHidden, LANG } from './support.mjs';
import { modsSnapshot, autologinStore } from './fixtures.mjs';

const h = harness(before, after);
const SEEN_KEY = 'vesnor_launcher_feed_seen_v1';
const AUTOLOGIN_KEY = 'vesnor_autologin_v1';
const marked = (key, values) => '__qxi18n:' + key + (values ? JSON.stringify(values) : '');

const cardTitles = (page) => page.locator('#mods-grid .mod-card-title > span:first-child').allTextContents();
const statusOf = (page, id) => text(page, `#mods-grid .mod-card[data-id="${id}"] .mod-status`);
const actionOf = (page, id) => page.locator(`#mods-grid .mod-card[data-id="${id}"] .mod-action`);

async function openMods(options = {}) {
  const page = await h.open({ boot: baseBoot({ modsSnapshot: modsSnapshot(), ...(options.boot || {}) }), storage: options.storage });
  await page.click('#mods-toggle-btn');
  return page;
}

describe('mods panel', SIDE_BY_SIDE, () => {
  it('opening sends refresh_mods and shows the cards with states, actions and status lines', async () => {
    const page = await openMods();
    assert.deepEqual((await takeSent(page)).map((m) => m.cmd).filter((c) => c !== 'feed_seen_save'), ['refresh_mods']);
    assert.deepEqual(await cardTitles(page), ['Night sky', 'Alt HUD', 'Big fonts', 'Clean HUD'], 'pinned first, then by name');
    assert.equal(await actionOf(page, 'hud').textContent(), LANG.en.modsUpdate);
    assert.equal(await actionOf(page, 'font').textContent(), LANG.en.modsRemove);
    assert.equal(await actionOf(page, 'sky').textContent(), LANG.en.modsInstall);
    assert.equal(await statusOf(page, 'hud'), `v1.2 · 5.0 MB · ${LANG.en.modsUpdateAvailable}`);
    assert.equal(await statusOf(page, 'font'), `900.0 MB · ${LANG.en.modsInstalled}`);
    assert.equal(await statusOf(page, 'sky'), '200 KB');
    assert.equal(await statusOf(page, 'alt'), LANG.en.modsIncompatibleWith.replace('{name}', 'Clean HUD'));
    assert.equal(await actionOf(page, 'alt').isDisabled(), true);
    assert.equal(await page.locator('#mods-grid .mod-card[data-id="hud"] .mod-flag.is-update').count(), 1);
    assert.equal(await page.locator('#mods-grid .mod-card[data-id="sky"] .mod-flag.is-pin').count(), 1);
    await actionOf(page, 'hud').click();
    await actionOf(page, 'font').click();
    await actionOf(page, 'sky').click();
    await actionOf(page, 'alt').dispatchEvent('click');
    assert.deepEqual((await sent(page)).filter((m) => m.cmd.endsWith('_mod')), [
      { cmd: 'install_mod', mod_id: 'hud' }, { cmd: 'remove_mod', mod_id: 'font' }, { cmd: 'install_mod', mod_id: 'sky' },
    ]);
    await h.close(page);
  });

  it('search and sort', async () => {
    const page = await openMods();
    const sorts = [
      ['size-asc', ['Night sky', 'Alt HUD', 'Clean HUD', 'Big fonts']],
      ['size-desc', ['Night sky', 'Big fonts', 'Clean HUD', 'Alt HUD']],
      ['installed', ['Night sky', 'Big fonts', 'Clean HUD', 'Alt HUD']],
      ['name-desc', ['Night sky', 'Clean HUD', 'Big fonts', 'Alt HUD']],
    ];
    for (const [value, want] of sorts) {
      await page.selectOption('#mods-sort', value);
      assert.deepEqual(await cardTitles(page), want, value);
    }
    await page.fill('#mods-search', '  hud ');
    assert.deepEqual(await cardTitles(page), ['Clean HUD', 'Alt HUD']);
    await page.fill('#mods-search', 'чистый');
    assert.deepEqual(await cardTitles(page), ['Clean HUD'], 'any language of the title');
    await page.fill('#mods-search', 'zzz');
    assert.equal(await text(page, '#mods-grid'), LANG.en.modsSearchEmpty);
    await h.close(page);
  });

  it('a view of the other edition shows loading; an empty catalog says so once fetched', async () => {
    const page = await openMods({ boot: { modsSnapshot: modsSnapshot('classic') } });
    assert.equal(await text(page, '#mods-grid'), LANG.en.modsLoading);
    assert.equal(await isHidden(page, '#mods-unread-badge'), true);
    await patch(page, { modsSnapshot: { catalog: { client: 'interlude', mods: [] }, state: { active: [] }, install_blockers: {} } });
    assert.equal(await text(page, '#mods-grid'), LANG.en.modsLoading, 'the fetch has not ended');
    await patch(page, { modsLoading: false });
    assert.equal(await text(page, '#mods-grid'), LANG.en.modsEmpty);
    await h.close(page);
  });

  it('progress updates one status line; 100 for a mod not installed gives the normal line back', async () => {
    const page = await openMods();
    await patch(page, { modProgress: { id: 'sky', percent: 10, status: 'Downloading' } });
    const card = await page.locator('#mods-grid .mod-card[data-id="sky"]').elementHandle();
    await patch(page, { modProgress: { id: 'sky', percent: 42.6, status: 'Downloading' } });
    assert.equal(await statusOf(page, 'sky'), '43% · Downloading');
    assert.equal(await card.evaluate((n) => n.isConnected), true, 'the grid was not rebuilt');
    await patch(page, { modProgress: { id: 'sky', percent: 100, status: 'Done' } });
    assert.equal(await statusOf(page, 'sky'), '200 KB');
    await patch(page, { modProgress: { id: 'font', percent: 100, status: 'Removing' } });
    assert.equal(await statusOf(page, 'font'), '100% · Removing', 'an installed mod keeps showing the progress');
    await patch(page, { modsSnapshot: modsSnapshot() });
    assert.equal(await statusOf(page, 'font'), `900.0 MB · ${LANG.en.modsInstalled}`, 'a new view clears the progress');
    await h.close(page);
  });

  it('actions are disabled while a job runs; refresh is ignored', async () => {
    const page = await openMods();
    await patch(page, { modsLoading: false });  // the catalog fetch of the opening has ended
    await takeSent(page);
    await patch(page, { updateRunning: true });
    assert.equal(await actionOf(page, 'sky').isDisabled(), true);
    await page.click('#mods-refresh-btn');
    await actionOf(page, 'sky').dispatchEvent('click');
    const jobCmds = async () => (await sent(page)).map((m) => m.cmd).filter((c) => c !== 'feed_seen_save');
    assert.deepEqual(await jobCmds(), []);
    await patch(page, { updateRunning: false });
    await page.click('#mods-refresh-btn');
    assert.deepEqual(await jobCmds(), ['refresh_mods']);
    await h.close(page);
  });

  it('unread badge: opening marks every mod seen with fresh flags; after a reload no flag and no badge', async () => {
    const storage = { [SEEN_KEY]: JSON.stringify({ news: {}, changelog: {}, mods: { 'interlude:hud@2': 1, 'interlude:font@2': 1 } }) };
    const page = await h.open({ storage, boot: baseBoot({ modsSnapshot: modsSnapshot() }) });
    assert.equal(await text(page, '#mods-unread-badge'), '3');
    await page.click('#mods-toggle-btn');
    assert.equal(await isHidden(page, '#mods-unread-badge'), true);
    assert.equal(await page.locator('#mods-grid .mod-card[data-id="sky"] .mod-flag.is-new').count(), 1);
    assert.equal(await page.locator('#mods-grid .mod-card[data-id="alt"] .mod-flag.is-new').count(), 1);
    assert.equal(await page.locator('#mods-grid .mod-card[data-id="font"] .mod-flag').count(), 0);
    const saved = await (await page.waitForFunction(() => window.__sent.find((m) => m.cmd === 'feed_seen_save'))).jsonValue();
    assert.deepEqual(Object.keys(saved.payload.mods).sort(), ['interlude:alt@1', 'interlude:font@2', 'interlude:hud@2', 'interlude:hud@3', 'interlude:sky@1']);
    const stored = await page.evaluate((k) => localStorage.getItem(k), SEEN_KEY);
    await h.close(page);

    const again = await h.open({ storage: { [SEEN_KEY]: stored }, boot: baseBoot({ modsSnapshot: modsSnapshot() }) });
    assert.equal(await isHidden(again, '#mods-unread-badge'), true);
    await again.click('#mods-toggle-btn');
    assert.equal(await again.locator('#mods-grid .mod-flag.is-new, #mods-grid .mod-flag.is-updated').count(), 0);
    await h.close(again);
  });

  it('the mod page: facts, gallery, viewer, changed files and Escape', async () => {
    const page = await openMods();
    await page.locator('#mods-grid .mod-card[data-id="hud"] .mod-details-btn').click();
    assert.equal(await isHidden(page, '#mod-detail'), false);
    assert.equal(await isHidden(page, '#mods-grid'), true);
    const facts = await page.locator('.mod-facts dt, .mod-facts dd').allTextContents();
    assert.deepEqual(facts.slice(0, 6), [LANG.en.modsFactSize, '5.0 MB', LANG.en.modsFactFiles, '3', LANG.en.modsFactVersion, 'v1.2']);
    assert.ok(facts.includes(LANG.en.modsFactScreenshots));
    assert.equal(await text(page, '.mod-detail-lead'), 'A cleaner interface.');
    assert.deepEqual(await page.locator('.mod-detail-text .mod-detail-h').allTextContents(), ['Features']);
    assert.deepEqual(await page.locator('.mod-detail-list li').allTextContents(), ['Smaller bars', 'Bigger chat']);
    assert.equal(await page.locator('.mod-detail-text p').count(), 2, 'lead and one paragraph: the first details paragraph equals the lead');
    assert.equal(await text(page, '#mod-gallery-count'), '1 / 2');
    await page.keyboard.press('ArrowRight');
    assert.equal(await text(page, '#mod-gallery-count'), '2 / 2');
    await page.click('[data-action="next"]');
    assert.equal(await text(page, '#mod-gallery-count'), '1 / 2', 'wraps around');
    await page.click('.mod-gallery-main');
    assert.equal(await isHidden(page, '#v2-mod-image-viewer'), false);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await text(page, '#v2-mod-image-viewer-count'), '2 / 2');
    await page.keyboard.press('Escape');
    assert.equal(await isHidden(page, '#v2-mod-image-viewer'), true);
    assert.equal(await isHidden(page, '#mod-detail'), false, 'Escape in the viewer keeps the mod page');
    assert.match(await text(page, '.mod-files summary'), /\(3\)/);
    await page.click('.mod-detail-actions .mod-action');
    assert.deepEqual((await sent(page)).filter((m) => m.cmd === 'install_mod'), [{ cmd: 'install_mod', mod_id: 'hud' }]);
    await page.keyboard.press('Escape');
    assert.equal(await isHidden(page, '#mod-detail'), true);
    await h.close(page);
  });

  it('a mod removed from the catalog closes its open page', async () => {
    const page = await openMods();
    await page.locator('#mods-grid .mod-card[data-id="hud"] .mod-card-title').click();
    const snap = modsSnapshot();
    snap.catalog.mods = snap.catalog.mods.filter((m) => m.id !== 'hud');
    await patch(page, { modsSnapshot: snap });
    assert.equal(await isHidden(page, '#mod-detail'), true);
    assert.equal(await isHidden(page, '#mods-grid'), false);
    await h.close(page);
  });
});

async function openAutologin(options = {}) {
  const page = await h.open({ storage: options.storage });
  await page.click('#auto-login-btn');
  return page;
}

function storedCopy(page) {
  return page.evaluate((k) => localStorage.getItem(k), AUTOLOGIN_KEY);
}

// The saves the page sent since the last look.
async function takeSaves(page) {
  return (await takeSent(page)).filter((m) => m.cmd === 'autologin_save');
}

// Plays the host that saves the one store the page sent and sends it back.
async function hostSaves(page) {
  const saves = await takeSaves(page);
  assert.equal(saves.length, 1, 'one save at a time');
  await patch(page, { autologin: { store: saves[0].store } });
  return saves[0];
}

const accountTitles = (page) => page.locator('.al-account-title').allTextContents();

describe('autologin panel', SIDE_BY_SIDE, () => {
  it('opening asks the host; the host store fills folders and accounts', async () => {
    const page = await openAutologin();
    assert.deepEqual(await takeSent(page), [{ cmd: 'open_auto_login' }]);
    assert.equal(await text(page, '#autologin-accounts'), LANG.en.autologinEmpty);
    await patch(page, { autologin: { visible: true, store: autologinStore() } });
    const folders = await page.locator('.al-folder .al-folder-name').allTextContents();
    assert.deepEqual(folders, [LANG.en.autologinAllAccounts, LANG.en.autologinNoFolder, 'Mains', 'Alts']);
    assert.deepEqual(await page.locator('.al-folder .al-folder-count').allTextContents(), ['3', '1', '1', '1']);
    assert.deepEqual(await page.locator('.al-account-title').allTextContents(), ['Warlord', 'trader', 'Healer']);
    assert.deepEqual(await page.locator('.al-account-sub').allTextContents(), ['warlord', LANG.en.autologinPasswordSaved, 'healer']);
    await page.locator('.al-account').nth(1).locator('.al-play').click();
    assert.deepEqual(await takeSent(page), [{ cmd: 'start_game_account', account: 'trader', password: ' spaced ' }]);
    assert.doesNotMatch(await storedCopy(page), /password|s3cret|spaced|pw3/);
    await page.click('#autologin-close-btn');
    assert.deepEqual(await takeSent(page), [{ cmd: 'close_auto_login' }]);
    assert.equal(await isHidden(page, '#v2-autologin-panel'), true);
    await h.close(page);
  });

  it('filters by folder and search', async () => {
    const page = await openAutologin();
    await patch(page, { autologin: { store: autologinStore() } });
    await page.click('.al-folder[data-filter="root"]');
    assert.deepEqual(await page.locator('.al-account-title').allTextContents(), ['trader']);
    await page.click('.al-folder[data-filter="f2"]');
    assert.deepEqual(await page.locator('.al-account-title').allTextContents(), ['Healer']);
    await page.click('.al-folder[data-filter="all"]');
    await page.fill('#autologin-search', ' WAR ');
    assert.deepEqual(await page.locator('.al-account-title').allTextContents(), ['Warlord']);
    await page.fill('#autologin-search', 'nobody');
    assert.equal(await text(page, '#autologin-accounts'), LANG.en.autologinSearchEmpty);
    await h.close(page);
  });

  it('nothing is saved to the host before its store arrived; the storage copy shows the panel at once', async () => {
    const copy = JSON.stringify({ folders: [], accounts: [{ id: 'a1', folder_id: null, title: 'Old', login: 'old', order: 0 }] });
    const page = await openAutologin({ storage: { [AUTOLOGIN_KEY]: copy } });
    assert.deepEqual(await page.locator('.al-account-title').allTextContents(), ['Old']);
    assert.equal(await page.locator('#autologin-add-account').isDisabled(), true);
    await page.locator('#autologin-add-account').dispatchEvent('click');
    assert.equal(await isHidden(page, '#autologin-editor'), true);
    assert.deepEqual((await sent(page)).filter((m) => m.cmd === 'autologin_save'), []);
    await patch(page, { autologin: { visible: true, store: { folders: [], accounts: [{ id: 'a1', folder_id: null, title: 'Old', login: 'old', password: 'restored', order: 0 }] } } });
    assert.equal(await page.locator('#autologin-add-account').isDisabled(), false);
    await page.locator('.al-play').click();
    assert.deepEqual((await sent(page)).filter((m) => m.cmd === 'start_game_account'), [{ cmd: 'start_game_account', account: 'old', password: 'restored' }]);
    await h.close(page);
  });

  it('Play of an account waits for the host store, which holds the password', async () => {
    const copy = JSON.stringify({ folders: [], accounts: [{ id: 'a1', folder_id: null, title: 'Old', login: 'old', order: 0 }] });
    const page = await openAutologin({ storage: { [AUTOLOGIN_KEY]: copy } });
    await takeSent(page);
    const play = page.locator('.al-account .al-play');
    assert.equal(await play.isDisabled(), true);
    await play.dispatchEvent('click');
    const box = await play.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    assert.deepEqual(await sent(page), [], 'no start without the password');
    await patch(page, { autologin: { store: { folders: [], accounts: [{ id: 'a1', folder_id: null, title: 'Old', login: 'old', password: 'pw', order: 0 }] } } });
    assert.equal(await play.isDisabled(), false);
    await play.click();
    assert.deepEqual(await takeSent(page), [{ cmd: 'start_game_account', account: 'old', password: 'pw' }]);
    await h.close(page);
  });

  it('adding accounts and folders: ids, folders of the filter, order, and no password in storage', async () => {
    const page = await openAutologin();
    await patch(page, { autologin: { store: autologinStore() } });
    await takeSent(page);
    // a new account while "No folder" is the filter
    await page.click('.al-folder[data-filter="root"]');
    await page.click('#autologin-add-account');
    await page.click('[data-action="editor-save"]');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'al-login', 'the login is required');
    await page.fill('#al-title', '  Tank  ');
    await page.fill('#al-login', '  tank01 ');
    await page.fill('#al-password', ' p w ');
    await page.click('[data-action="editor-save"]');
    let save = await hostSaves(page);
    let added = save.store.accounts.find((a) => a.login === 'tank01');
    assert.equal(added.title, 'Tank');
    assert.equal(added.password, ' p w ');
    assert.equal(added.folder_id, null);
    assert.equal(added.order, 3);
    assert.match(added.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(await isHidden(page, '#autologin-editor'), true, 'the editor closes once the host saved');
    // a new folder becomes the filter once saved; a new account then goes into it
    await page.click('#autologin-add-folder');
    await page.fill('#al-folder-name', '  Twinks ');
    await page.press('#al-folder-name', 'Enter');
    save = await hostSaves(page);
    const folder = save.store.folders.find((f) => f.name === 'Twinks');
    assert.equal(folder.order, 2);
    assert.equal(await page.locator('.al-folder.is-active .al-folder-name').textContent(), 'Twinks');
    await page.click('#autologin-add-account');
    await page.fill('#al-login', 'twink');
    await page.press('#al-login', 'Enter');
    save = await hostSaves(page);
    added = save.store.accounts.find((a) => a.login === 'twink');
    assert.equal(added.folder_id, folder.id);
    const copy = await storedCopy(page);
    assert.doesNotMatch(copy, /password|s3cret|spaced|pw3|p w/);
    assert.match(copy, /twink/);
    await h.close(page);
  });

  it('editing, deleting an account and deleting a folder keeps its accounts without folder', async () => {
    const page = await openAutologin();
    await patch(page, { autologin: { store: autologinStore() } });
    await takeSent(page);
    await page.locator('.al-account[data-account="a1"] .al-edit').click();
    assert.equal(await page.inputValue('#al-password'), 's3cret!');
    await page.fill('#al-title', 'Warlord II');
    await page.click('[data-action="editor-save"]');
    let save = await hostSaves(page);
    assert.equal(save.store.accounts.find((a) => a.id === 'a1').title, 'Warlord II');
    await page.locator('.al-account[data-account="a3"] .al-delete').click();
    assert.equal(await text(page, '.al-editor-card h3'), LANG.en.autologinDeleteAccountConfirm);
    await page.click('[data-action="editor-save"]');
    save = await hostSaves(page);
    assert.deepEqual(save.store.accounts.map((a) => a.id), ['a1', 'a2']);
    await page.click('.al-folder[data-filter="f1"]');
    await page.locator('.al-folder[data-filter="f1"]').click({ button: 'right' });
    assert.equal(await text(page, '.al-editor-card h3'), LANG.en.autologinDeleteFolderConfirm);
    await page.click('[data-action="editor-save"]');
    save = await hostSaves(page);
    assert.deepEqual(save.store.folders.map((f) => f.id), ['f2']);
    assert.equal(save.store.accounts.find((a) => a.id === 'a1').folder_id, null);
    assert.equal(await page.locator('.al-folder.is-active').getAttribute('data-filter'), 'all');
    await h.close(page);
  });

  it('a double click renames a folder; dragging a card onto a folder moves the account', async () => {
    const page = await openAutologin();
    await patch(page, { autologin: { store: autologinStore() } });
    await takeSent(page);
    await page.dblclick('.al-folder[data-filter="f2"]');
    await page.fill('#al-folder-name', 'Support');
    await page.click('[data-action="editor-save"]');
    let save = await hostSaves(page);
    assert.equal(save.store.folders.find((f) => f.id === 'f2').name, 'Support');
    await page.click('.al-folder[data-filter="all"]');
    await page.dragAndDrop('.al-account[data-account="a2"]', '.al-folder[data-filter="f2"]');
    save = await hostSaves(page);
    assert.equal(save.store.accounts.find((a) => a.id === 'a2').folder_id, 'f2');
    await h.close(page);
  });

  it('a refused account leaves the editor open with the error and the list as saved; the next one goes alone', async () => {
    const page = await openAutologin();
    await patch(page, { autologin: { visible: true, store: autologinStore() } });
    await takeSent(page);
    await page.click('#autologin-add-account');
    await page.fill('#al-login', 'semi;user');
    await page.fill('#al-password', 'pw-semi');
    await page.click('[data-action="editor-save"]');
    let saves = await takeSaves(page);
    assert.deepEqual(saves.map((m) => m.store.accounts.map((a) => a.login)), [['warlord', 'trader', 'healer', 'semi;user']]);
    assert.deepEqual(await accountTitles(page), ['Warlord', 'trader', 'Healer'], 'nothing shows before the host saved it');
    assert.equal(await page.locator('[data-action="editor-save"]').isDisabled(), true, 'one save at a time');

    // The host marks why with its keys; the English window shows it in English, and a switch follows.
    const refusal = marked('autologinRefusedAccount', { n: '4', reason: marked('autologinLoginBadCharacters') });
    await patch(page, { autologin: { error: refusal } });
    assert.equal(await isHidden(page, '#autologin-editor'), false);
    assert.equal(await text(page, '.al-editor-error'), 'Account #4: the login cannot contain spaces or “;”');
    await page.evaluate(() => window.LauncherUI.applyPatch({ setLang: 'ru' }));
    assert.equal(await text(page, '.al-editor-error'), 'Аккаунт №4: логин не может содержать пробелы и «;»');
    await page.evaluate(() => window.LauncherUI.applyPatch({ setLang: 'en' }));
    assert.equal(await page.locator('[data-action="editor-save"]').isDisabled(), false);
    assert.deepEqual(await accountTitles(page), ['Warlord', 'trader', 'Healer']);
    assert.equal(await text(page, '.al-folder[data-filter="all"] .al-folder-count'), '3');

    // The player gives up on it and adds another account: it goes without the refused one.
    await page.click('[data-action="editor-cancel"]');
    await page.click('#autologin-add-account');
    assert.equal(await isHidden(page, '.al-editor-error'), true);
    await page.fill('#al-login', 'amy');
    await page.fill('#al-password', 'pw-amy');
    await page.click('[data-action="editor-save"]');
    saves = await takeSaves(page);
    assert.deepEqual(saves.map((m) => m.store.accounts.map((a) => a.login)), [['warlord', 'trader', 'healer', 'amy']]);
    const saved = autologinStore();
    saved.accounts.push({ id: 'ini-amy-0', title: '', login: 'amy', password: 'pw-amy', order: 3 });
    await patch(page, { autologin: { store: saved } });
    assert.equal(await isHidden(page, '#autologin-editor'), true);
    assert.deepEqual(await accountTitles(page), ['Warlord', 'trader', 'Healer', 'amy']);
    assert.equal(await text(page, '.al-folder[data-filter="all"] .al-folder-count'), '4');
    await h.close(page);
  });

  it('another Windows user\'s account list: the panel opens empty with its error in the window\'s language', async () => {
    const page = await openAutologin();
    await patch(page, { autologin: { visible: true, store: { folders: [], accounts: [] }, error: marked('autologinFileOfAnotherUser') } });
    assert.equal(await text(page, '#autologin-error'), LANG.en.autologinFileOfAnotherUser);
    assert.deepEqual(await accountTitles(page), []);
    await h.close(page);
  });

  it('a refused move and a store read only in part show their error in the panel', async () => {
    const page = await openAutologin();
    const problem = marked('autologinFoldersNotRead', { error: 'not a regular file' });
    await patch(page, { autologin: { visible: true, store: autologinStore(), error: problem } });
    assert.equal(await text(page, '#autologin-error'), 'The auto-login folders were not read: not a regular file');
    await takeSent(page);
    await page.dragAndDrop('.al-account[data-account="a2"]', '.al-folder[data-filter="f2"]');
    assert.equal((await takeSaves(page)).length, 1);
    const busy = marked('autologinFileInUse');
    await patch(page, { autologin: { error: busy } });
    assert.equal(await text(page, '#autologin-error'), 'The accounts file is in use by the game, try again');
    await page.click('.al-folder[data-filter="f2"]');
    assert.deepEqual(await accountTitles(page), ['Healer'], 'the card stays where it was saved');
    // The next move goes, and a saved store clears the error.
    await page.click('.al-folder[data-filter="all"]');
    await page.dragAndDrop('.al-account[data-account="a2"]', '.al-folder[data-filter="f1"]');
    await hostSaves(page);
    assert.equal(await isHidden(page, '#autologin-error'), true);
    await page.click('.al-folder[data-filter="f1"]');
    assert.deepEqual(await accountTitles(page), ['Warlord', 'trader']);
    await h.close(page);
  });

  it('a host patch hides the panel without telling the host; opening another overlay closes it and tells the host', async () => {
    const page = await openAutologin();
    await patch(page, { autologin: { visible: false } });
    assert.equal(await isHidden(page, '#v2-autologin-panel'), true);
    assert.deepEqual(await takeSent(page), [{ cmd: 'open_auto_login' }]);
    await page.click('#auto-login-btn');
    await takeSent(page);
    await page.click('#mods-toggle-btn');
    assert.deepEqual((await takeSent(page)).map((m) => m.cmd), ['close_auto_login', 'refresh_mods']);
    assert.equal(await isHidden(page, '#v2-autologin-panel'), true);
    await h.close(page);
  });
});
