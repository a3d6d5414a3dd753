// Texts the host sends (catalog keys with values, marked values inside them, texts of its
// own) as the window shows them: in the window's language when marked, again after a switch,
// and any unmarked text exactly as it came: the page never guesses a key from its words.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, SIDE_BY_SIDE, baseBoot, patch, settle, text, LANG } from './support.mjs';
import { modsSnapshot } from './fixtures.mjs';

const h = harness(before, after);

const MARK = '__qxi18n:';
const marked = (key, values) => MARK + key + (values ? JSON.stringify(values) : '');
const fill = (template, values) => Object.entries(values).reduce((s, [k, v]) => s.split('{' + k + '}').join(v), template);
const activity = (page) => text(page, '#launcher-bottom-activity');

const MANIFEST_ERROR = 'Ошибка загрузки манифеста: error sending request for url (…): tcp connect error: connection refused (os error 111) (база: …)';
const MANIFEST_CAUSE = 'error sending request for url (…): tcp connect error: connection refused (os error 111)';
const READ_ONLY = 'Не удалось создать папку /games/vesnor/data: Read-only file system (os error 30)';

// What the host sends as the status, and what the English and the Russian window show.
const STATUS_CASES = [
  { name: 'a job\'s text, marked', status: marked('statusAllFilesUpToDate'), en: 'All files are up to date', ru: 'Все файлы актуальны' },
  { name: 'the cancel notice, marked', status: marked('launcherCancellingStatus'), en: 'Cancelling the update...', ru: 'Отмена обновления...' },
  {
    name: 'an error: the game runs during a mod install',
    status: marked('statusError', { error: marked('modsCloseGameInstall') }),
    en: 'Error: Close the game before installing a mod.',
    ru: 'Ошибка: Закройте игру перед установкой мода.',
  },
  {
    name: 'an error: another launcher updates the folder',
    status: marked('statusError', { error: marked('gameFolderBusy', { folder: 'C:\\Games\\Vesnor' }) }),
    en: 'Error: The game folder is already being updated by another launcher: C:\\Games\\Vesnor',
    ru: 'Ошибка: Папка игры уже обновляется другим лаунчером: C:\\Games\\Vesnor',
  },
  {
    name: 'a network error: files given up on',
    status: marked('statusError', { error: marked('downloadFilesFailed', { failed: '3', total: '40' }) }),
    en: 'Error: Could not download 3 of 40 files',
    ru: 'Ошибка: Не удалось скачать 3 из 40 файлов',
  },
  {
    name: 'a network error: no manifest, its cause marked in turn, whole (the line fits it to its box at words)',
    status: marked('statusError', { error: marked('manifestLoadError', { base: '…', error: MANIFEST_CAUSE }) }),
    en: 'Error: Could not load the manifest: error sending request for url (…): tcp connect error: connection refused (os error 111) (base: …)',
    ru: 'Ошибка: ' + MANIFEST_ERROR,
  },
  {
    name: 'a retry wait: the cause, the attempt and the seconds',
    status: marked('launcherRetryWaitStatus', { attempt: '3', error: marked('httpDownloadStatus', { status: '503' }), limit: '8', path: 'data/pack13.bin', seconds: '4' }),
    en: 'Attempt 3/8 failed, retrying in 4 s · data/pack13.bin: HTTP 503 while downloading a file',
    ru: 'Попытка 3/8 не удалась, повтор через 4 с · data/pack13.bin: HTTP 503 при загрузке файла',
  },
  {
    name: 'a retry wait in a read-only folder',
    status: marked('launcherRetryWaitStatus', { attempt: '1', error: marked('folderCreateFailed', { folder: '/games/vesnor/data', error: 'Read-only file system (os error 30)' }), limit: '8', path: 'data/pack02.bin', seconds: '1' }),
    en: 'Attempt 1/8 failed, retrying in 1 s · data/pack02.bin: Could not create the folder /games/vesnor/data: Read-only file system (os error 30)',
    ru: 'Попытка 1/8 не удалась, повтор через 1 с · data/pack02.bin: ' + READ_ONLY,
  },
  { name: 'the end of a check', status: marked('launcherPatchComplete'), en: LANG.en.launcherPatchComplete, ru: LANG.ru.launcherPatchComplete },
  {
    name: 'the update source',
    status: marked('launcherUpdateSourceReadyAt', { label: 'EU' }),
    en: 'Update source ready · EU',
    ru: 'Источник обновлений готов · EU',
  },
  // Unmarked texts: shown exactly as they came, whatever catalog text they resemble.
  { name: 'a text no catalog knows', status: 'Предпросмотр: только интерфейс', en: 'Предпросмотр: только интерфейс', ru: 'Предпросмотр: только интерфейс' },
  { name: 'a Russian text the catalog holds, unmarked', status: 'Все файлы актуальны', en: 'Все файлы актуальны', ru: 'Все файлы актуальны' },
  { name: 'a sentence with "д " (no count-down of days)', status: 'Не удалось переименовать файл перед записью', en: 'Не удалось переименовать файл перед записью', ru: 'Не удалось переименовать файл перед записью' },
  { name: 'a wait of days, unmarked', status: 'подождите 5 д', en: 'подождите 5 д', ru: 'подождите 5 д' },
  { name: 'an English text with a catalog pattern inside', status: 'Error: disk full', en: 'Error: disk full', ru: 'Error: disk full' },
  { name: 'an unmarked value inside a marked text', status: marked('statusError', { error: 'Не удалось переименовать файл перед записью' }), en: 'Error: Не удалось переименовать файл перед записью', ru: 'Ошибка: Не удалось переименовать файл перед записью' },
  { name: 'a key no catalog knows', status: marked('noSuchKeyAnywhere'), en: 'noSuchKeyAnywhere', ru: 'noSuchKeyAnywhere' },
  { name: 'a marker with broken values', status: MARK + 'statusError{oops', en: 'statusError{oops', ru: 'statusError{oops' },
];

describe('host texts in the window\'s language', SIDE_BY_SIDE, () => {
  for (const c of STATUS_CASES) {
    for (const lang of ['en', 'ru']) {
      it(`status, ${lang} window: ${c.name}`, async () => {
        const page = await h.open({ boot: baseBoot({ langCode: lang }) });
        await patch(page, { statusText: c.status });
        await settle(page);
        assert.equal(await activity(page), c[lang]);
        await h.close(page);
      });
    }
  }

  for (const lang of ['en', 'ru']) {
    it(`a mod card right after its install, ${lang} window`, async () => {
      const snapshot = modsSnapshot();
      snapshot.state.active.push({ id: 'sky', revision: 1 });
      const page = await h.open({ boot: baseBoot({ langCode: lang, modsSnapshot: snapshot }) });
      await page.click('#mods-toggle-btn');
      await patch(page, { modProgress: { id: 'sky', percent: 100, status: marked('modsInstalled') } });
      assert.equal(await text(page, '#mods-grid .mod-card[data-id="sky"] .mod-status'), '100% · ' + LANG[lang].modsInstalled);
      await h.close(page);
    });
  }

  for (const [lang, shown] of [['en', '3d 16:47:05'], ['ru', '3д 16:47:05']]) {
    it(`a server count-down of days, ${lang} window`, async () => {
      const now = new Date('2026-03-12T12:00:00Z');
      const page = await h.open({ boot: baseBoot({ langCode: lang }), clock: new Date(now.getTime() - 60000), pauseClock: now });
      const opens = new Date(now.getTime() + ((3 * 24 + 16) * 3600 + 47 * 60 + 5) * 1000).toISOString();
      await patch(page, { homeHeroServers: { rows: [{ status: 'SOON', display: { name: 'A' }, secondaries: [{ type: 'starts_at', caption: 'Opens', countdown_to_iso: opens }] }] } });
      assert.equal(await text(page, '.v4-countdown'), shown);
      await h.close(page);
    });
  }
});

describe('a language switch', SIDE_BY_SIDE, () => {
  it('redraws the status and the count of files in the new language', async () => {
    const page = await h.open({ boot: baseBoot({ langCode: 'en' }) });
    await patch(page, { updateRunning: true });
    const error = marked('statusError', { error: marked('gameFolderBusy', { folder: 'C:\\Games' }) });
    await patch(page, { statusText: error, totalProgress: 40, filesCount: marked('launcherFilesCountLabel', { done: '2', total: '5' }) });
    await settle(page);
    assert.equal(await activity(page), 'Error: The game folder is already being updated by another launcher: C:\\Games');
    assert.equal(await text(page, '#status-strip-text'), '40% · ' + fill(LANG.en.launcherFilesCountLabel, { done: '2', total: '5' }));
    assert.equal(await text(page, '#downloaded-files-count'), 'Files: 2 / 5');

    await page.evaluate(() => window.LauncherUI.applyPatch({ setLang: 'ru' }));
    await settle(page);
    assert.equal(await activity(page), 'Ошибка: Папка игры уже обновляется другим лаунчером: C:\\Games');
    assert.equal(await text(page, '#status-strip-text'), '40% · ' + fill(LANG.ru.launcherFilesCountLabel, { done: '2', total: '5' }));
    assert.equal(await text(page, '#downloaded-files-count'), fill(LANG.ru.launcherFilesCountLabel, { done: '2', total: '5' }));

    await page.evaluate(() => window.LauncherUI.applyPatch({ setLang: 'uk' }));
    await settle(page);
    assert.equal(await activity(page), fill(LANG.uk.statusError, { error: fill(LANG.uk.gameFolderBusy, { folder: 'C:\\Games' }) }));
    await h.close(page);
  });

  it('a status that waits to retry, with the rows at 0 B/s, keeps its numbers in either language', async () => {
    const page = await h.open({ boot: baseBoot({ langCode: 'ru' }) });
    await page.click('#details-panel-toggle');
    const wait = marked('launcherRetryWaitStatus', { attempt: '2', error: marked('httpDownloadStatus', { status: '503' }), limit: '8', path: 'data/pack13.bin', seconds: '2' });
    await patch(page, {
      statusText: wait, fileLabel: 'data/pack13.bin', speedLabel: '0 B/s',
      activeFiles: [{ path: 'data/pack13.bin', percent: 40, downloaded_text: '4 MB / 10 MB', speed_text: '0 B/s', size_text: '' }],
    });
    await settle(page);
    assert.equal(await activity(page), 'Попытка 2/8 не удалась, повтор через 2 с · data/pack13.bin: HTTP 503 при загрузке файла');
    assert.equal(await text(page, '.dl-row[data-path="data/pack13.bin"] .dl-meta'), '4 MB / 10 MB · 0 B/s');
    await page.evaluate(() => window.LauncherUI.applyPatch({ setLang: 'en' }));
    await settle(page);
    assert.equal(await activity(page), 'Attempt 2/8 failed, retrying in 2 s · data/pack13.bin: HTTP 503 while downloading a file');
    await h.close(page);
  });
});

// The journal as the host fills it: each line once, in the window's language. For an error
// the host writes the status's own line; the page's copy of the status adds nothing.
describe('the journal', SIDE_BY_SIDE, () => {
  const journal = (page) => page.$$eval('#operation-log-text .log-chunk', (chunks) => chunks.flatMap((c) => c.textContent.split('\n')));
  const openJournal = async (page) => {
    await page.click('#details-panel-toggle');
    await page.click('#operation-log-toggle');
  };
  const CASES = [
    {
      name: 'a mod install while the game runs',
      status: marked('statusError', { error: marked('modsCloseGameInstall') }),
      log: { en: 'Error: Close the game before installing a mod.', ru: 'Ошибка: Закройте игру перед установкой мода.' },
      want: { en: ['Error: Close the game before installing a mod.'], ru: ['Ошибка: Закройте игру перед установкой мода.'] },
    },
    {
      name: 'a game start refused (two lines)',
      status: marked('statusError', { error: marked('gameStartFailed', { path: '/games/vesnor/system/qx.exe', reason: 'Permission denied (os error 13)' }) }),
      log: {
        en: 'Error: Could not start the game client: Permission denied (os error 13)\n/games/vesnor/system/qx.exe',
        ru: 'Ошибка: Не удалось запустить клиент: Permission denied (os error 13)\n/games/vesnor/system/qx.exe',
      },
      want: {
        en: ['Error: Could not start the game client: Permission denied (os error 13)', '/games/vesnor/system/qx.exe'],
        ru: ['Ошибка: Не удалось запустить клиент: Permission denied (os error 13)', '/games/vesnor/system/qx.exe'],
      },
    },
    {
      name: 'a long error, shortened in the strip only',
      status: marked('statusError', { error: marked('manifestLoadError', { base: '…', error: MANIFEST_CAUSE }) }),
      log: {
        en: 'Error: Could not load the manifest: ' + MANIFEST_CAUSE + ' (base: …)',
        ru: 'Ошибка: ' + MANIFEST_ERROR,
      },
      want: { en: ['Error: Could not load the manifest: ' + MANIFEST_CAUSE + ' (base: …)'], ru: ['Ошибка: ' + MANIFEST_ERROR] },
    },
  ];
  for (const c of CASES) {
    for (const lang of ['en', 'ru']) {
      it(`${c.name}, ${lang} window`, async () => {
        const page = await h.open({ boot: baseBoot({ langCode: lang }) });
        await openJournal(page);
        await patch(page, { updateRunning: true });
        await patch(page, { logText: lang === 'en' ? 'Manifest: v2 (3 files)' : 'Манифест: v2 (3 файлов)' });
        await patch(page, { statusText: c.status, logText: c.log[lang], fileLabel: '', activeFiles: [], updateRunning: false });
        await settle(page);
        const lines = await journal(page);
        assert.deepEqual(lines.slice(1), c.want[lang]);
        await h.close(page);
      });
    }
  }
});
