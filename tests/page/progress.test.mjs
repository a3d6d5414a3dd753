// Progress display and the operation journal.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, SIDE_BY_SIDE, patch, settle, text, LANG, baseBoot } from './support.mjs';

const h = harness(before, after);

// Counts the writes to an element's text or width (the display cache must skip unchanged values).
async function watchWrites(page, id) {
  await page.evaluate((i) => {
    window.__writes = window.__writes || {};
    window.__writes[i] = [];
    const node = document.getElementById(i);
    new MutationObserver(() => window.__writes[i].push(node.textContent || node.style.width)).observe(node, { childList: true, characterData: true, subtree: true, attributes: true, attributeFilter: ['style'] });
  }, id);
}

const writes = (page, id) => page.evaluate((i) => window.__writes[i].slice(), id);
const width = (page, id) => page.evaluate((i) => document.getElementById(i).style.width, id);
const journal = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#operation-log-text .log-chunk')).map((c) => c.textContent).join('\n').split('\n').filter(Boolean));

async function openDetailsWithJournal(page) {
  await page.click('#details-panel-toggle');
  await page.click('#operation-log-toggle');
}

describe('coalescing', SIDE_BY_SIDE, () => {
  it('three total-progress patches within one frame lead to one write of the last value', async () => {
    const page = await h.open();
    await page.click('#details-panel-toggle');
    await settle(page);
    await watchWrites(page, 'progress-percentage');
    await page.evaluate(() => {
      for (const v of [10, 20, 30]) window.LauncherUI.applyPatch({ totalProgress: v });
    });
    await settle(page);
    assert.deepEqual(await writes(page, 'progress-percentage'), ['30%']);
    assert.equal(await width(page, 'total-overall-progress'), '30%');
    assert.equal(await text(page, '#status-strip-text'), '30% · -- / --');
    await h.close(page);
  });

  it('at most one display update per 100 ms whatever the patch rate', async () => {
    const page = await h.open();
    await watchWrites(page, 'status-strip-text');
    const start = await page.evaluate(() => performance.now());
    await page.evaluate(() => new Promise((resolve) => {
      let i = 0;
      const timer = setInterval(() => {
        window.LauncherUI.applyPatch({ totalProgress: ++i });
        if (i === 50) { clearInterval(timer); resolve(); }
      }, 10);
    }));
    await settle(page);
    const elapsed = (await page.evaluate(() => performance.now())) - start;
    const n = (await writes(page, 'status-strip-text')).length;
    assert.ok(n <= Math.ceil(elapsed / 100) + 1, `${n} writes in ${elapsed} ms`);
    assert.equal(await text(page, '#status-strip-text'), '50% · -- / --');
    await h.close(page);
  });

  const barCases = [
    { name: 'a later fileProgress wins over the count', patches: [{ filesCount: 'Files: 3 / 10' }, { fileProgress: 55 }], bar: '55%' },
    { name: 'a later count wins over fileProgress', patches: [{ fileProgress: 55 }, { filesCount: 'Files: 3 / 10' }], bar: '30%' },
    { name: 'within one patch the count wins', patches: [{ fileProgress: 55, filesCount: '3/10' }], bar: '30%' },
    { name: '0 of 0 gives 0', patches: [{ fileProgress: 40 }, { filesCount: 'Files: 0 / 0' }], bar: '0%' },
  ];
  for (const c of barCases) {
    it('file-count bar: ' + c.name, async () => {
      const page = await h.open();
      await page.click('#details-panel-toggle');
      await page.evaluate((ps) => ps.forEach((p) => window.LauncherUI.applyPatch(p)), c.patches);
      await settle(page);
      assert.equal(await width(page, 'files-progress-bar'), c.bar);
      await h.close(page);
    });
  }

  it('texts go to their places; the closed details panel gets them when it opens', async () => {
    const page = await h.open();
    await patch(page, { updateRunning: true, statusText: 'Checking files', fileLabel: 'system/l2.exe', speedLabel: '2.0 MB/s', downloadedLabel: '10 MB / 20 MB', filesCount: 'Files: 2 / 8', totalProgress: 12.34, fileProgress: 40 });
    await settle(page);
    assert.equal(await text(page, '#launcher-bottom-activity'), 'Checking files · system/l2.exe');
    assert.equal(await page.getAttribute('#launcher-bottom-activity', 'title'), 'Checking files · system/l2.exe');
    assert.equal(await text(page, '#current-speed'), '2.0 MB/s');
    assert.equal(await text(page, '#downloaded-meta'), '10 MB / 20 MB');
    assert.equal(await text(page, '#downloaded-files-count'), 'Files: 2 / 8');
    assert.equal(await text(page, '#status-strip-text'), '12% · Files: 2 / 8');
    assert.equal(await width(page, 'status-strip-bar-fill'), '12%');
    assert.equal(await text(page, '#progress-percentage'), '0%', 'no writes into the closed panel');
    assert.equal(await width(page, 'total-overall-progress'), '0%');
    await page.click('#details-panel-toggle');
    assert.equal(await text(page, '#progress-percentage'), '12%');
    assert.equal(await width(page, 'total-overall-progress'), '12.3%');
    assert.equal(await text(page, '#files-progress-text'), '2 / 8');
    assert.equal(await width(page, 'files-progress-bar'), '25%');
    await patch(page, { statusText: 'Downloading system/l2.exe', fileLabel: 'system/l2.exe' });
    await settle(page);
    assert.equal(await text(page, '#launcher-bottom-activity'), 'Downloading system/l2.exe', 'a status holding the file is shown alone');
    await h.close(page);
  });
});

describe('active downloads', SIDE_BY_SIDE, () => {
  it('rows are reused by path, ordered like the list and removed when gone', async () => {
    const page = await h.open();
    assert.equal(await text(page, '#active-downloads-empty'), LANG.en.pressStartUpdate);
    await page.click('#details-panel-toggle');
    const row = (path, percent) => ({ path, size_text: '', percent, downloaded_text: percent + ' KB / 100 KB', speed_text: '1 MB/s' });
    await patch(page, { activeFiles: [row('a.dat', 10), row('b.dat', 20)] });
    await settle(page);
    const first = await page.locator('.dl-row[data-path="a.dat"]').elementHandle();
    await patch(page, { activeFiles: [row('b.dat', 50), row('a.dat', 33.33)] });
    await settle(page);
    assert.deepEqual(await page.locator('.dl-row .dl-name').allTextContents(), ['b.dat', 'a.dat']);
    assert.equal(await first.evaluate((n) => n.isConnected), true, 'the row element is reused');
    assert.equal(await page.locator('.dl-row[data-path="a.dat"] .dl-bar-fill').evaluate((n) => n.style.width), '33.3%');
    assert.equal(await text(page, '.dl-row[data-path="a.dat"] .dl-meta'), '33.33 KB / 100 KB · 1 MB/s');
    assert.equal(await page.isHidden('#active-downloads-empty'), true);
    await patch(page, { activeFiles: [] });
    await settle(page);
    assert.equal(await page.locator('.dl-row').count(), 0, 'an empty list is applied (job end)');
    assert.equal(await page.isHidden('#active-downloads-empty'), false);
    await h.close(page);
  });

  it('a list received while the panel is closed is drawn when it opens', async () => {
    const page = await h.open();
    await patch(page, { activeFiles: [{ path: 'x.dat', percent: 5, downloaded_text: '1', speed_text: '2' }] });
    await settle(page);
    assert.equal(await page.locator('.dl-row').count(), 0);
    await page.click('#details-panel-toggle');
    assert.equal(await page.locator('.dl-row').count(), 1);
    await h.close(page);
  });

  it('the empty list says how a run ended: up to date after a successful one, no downloads after a failed one', async () => {
    const page = await h.open();
    await page.click('#details-panel-toggle');
    assert.equal(await text(page, '#active-downloads-empty'), LANG.en.pressStartUpdate);
    await patch(page, { updateRunning: true });
    assert.equal(await text(page, '#active-downloads-empty'), LANG.en.noActiveDownloads);
    await patch(page, { totalProgress: 100, activeFiles: [] });
    await patch(page, { updateRunning: false });
    await settle(page);
    assert.equal(await text(page, '#active-downloads-empty'), LANG.en.statusAllFilesUpToDate);
    await page.evaluate(() => window.LauncherUI.applyPatch({ setLang: 'ru' }));
    assert.equal(await text(page, '#active-downloads-empty'), LANG.ru.statusAllFilesUpToDate);
    // A failed run: its end patch sets the progress back to 0.
    await patch(page, { updateRunning: true });
    await patch(page, { totalProgress: 0, activeFiles: [] });
    await patch(page, { updateRunning: false });
    await settle(page);
    assert.equal(await text(page, '#active-downloads-empty'), LANG.ru.noActiveDownloads);
    await h.close(page);
  });
});

describe('operation journal', SIDE_BY_SIDE, () => {
  it('drops addresses, millisecond timings, blank lines and repeats', async () => {
    const page = await h.open();
    await openDetailsWithJournal(page);
    await patch(page, { logText: '  first line \n\nsee https://cdn.example/x\nHTTP://CAPS.example\nprobe done ( 15 MS )\nfirst line\nsecond' });
    await patch(page, { logText: 'second' });
    await patch(page, { logText: null });
    await settle(page);
    assert.deepEqual(await journal(page), ['first line', 'second']);
    assert.equal(await page.getAttribute('#operation-log-toggle', 'title'), LANG.en.operationLogCollapse);
    await page.click('#operation-log-toggle');
    assert.equal(await page.getAttribute('#operation-log-toggle', 'title'), LANG.en.operationLogExpand);
    assert.equal(await page.locator('.log-chunk').count(), 0, 'collapsing clears the drawn part');
    await h.close(page);
  });

  it('keeps the last 12000 lines and draws at most 2000, appending new ones as chunks', async () => {
    const page = await h.open();
    await page.evaluate(() => {
      const lines = [];
      for (let i = 1; i <= 12001; i++) lines.push('line ' + i);
      window.LauncherUI.applyPatch({ logText: lines.join('\n') });
    });
    await openDetailsWithJournal(page);
    await settle(page);
    let drawn = await journal(page);
    assert.equal(drawn.length, 2000);
    assert.equal(drawn[0], 'line 10002');
    assert.equal(drawn[1999], 'line 12001');
    await patch(page, { logText: 'line A\nline B' });
    await settle(page);
    drawn = await journal(page);
    assert.equal(await page.locator('.log-chunk').count(), 2);
    assert.equal(drawn[drawn.length - 1], 'line B');
    assert.ok(drawn.length >= 2000 && drawn.length <= 2002);
    // a burst bigger than what the page keeps drawn replaces the drawn part
    await page.evaluate(() => window.LauncherUI.applyPatch({ logText: Array.from({ length: 2500 }, (_, i) => 'burst ' + i).join('\n') }));
    await settle(page);
    drawn = await journal(page);
    assert.equal(drawn.length, 2000);
    assert.equal(drawn[1999], 'burst 2499');
    await h.close(page);
  });

  it('the activity line is mirrored into the journal while the panel is open, once per change', async () => {
    const page = await h.open();
    await openDetailsWithJournal(page);
    await patch(page, { statusText: 'Checking' });
    await settle(page);
    await patch(page, { statusText: 'Checking' });
    await settle(page);
    await patch(page, { statusText: 'Fetching https://cdn.example/x' });
    await settle(page);
    assert.deepEqual(await journal(page), ['Checking']);
    await h.close(page);
  });

  it('boot empties the journal and the activity line', async () => {
    const page = await h.open();
    await openDetailsWithJournal(page);
    await patch(page, { logText: 'old', statusText: 'old status' });
    await settle(page);
    await page.evaluate(() => window.LauncherUI.boot({ langCatalog: {}, langCode: 'en' }));
    await settle(page);
    assert.deepEqual(await journal(page), []);
    assert.equal(await text(page, '#launcher-bottom-activity'), '');
    await h.close(page);
  });
});

// The activity line at the bottom: a retry's attempt and wait are shown whole,
// a long text ends after a whole word, never inside one, and its title holds all of it.
describe('activity line', SIDE_BY_SIDE, () => {
  const marked = (key, values) => '__qxi18n:' + key + JSON.stringify(values);
  const longError = 'error sending request for url (…): client error (Connect): tcp connect error: connection refused (os error 111) while the resolver was still answering';
  const retry = marked('launcherRetryWaitStatus', { path: 'system/textures/very/long/folder/name/LineageEffect2.utx', error: longError, attempt: '3', limit: '8', seconds: '16' });
  const cases = [
    { name: 'a retry in English', lang: 'en', status: retry, whole: 'Attempt 3/8 failed, retrying in 16 s' },
    { name: 'a retry in Russian', lang: 'ru', status: retry, whole: 'Попытка 3/8 не удалась, повтор через 16 с' },
    { name: 'a long error in English', lang: 'en', status: marked('statusError', { error: longError }), whole: 'Error: error sending request' },
    { name: 'waiting for the server', lang: 'en', status: marked('launcherWaitingForServer', { server: 'Demo server (loopback)' }), whole: 'Waiting for Demo server (loopback) to answer…' },
  ];
  for (const size of [{ width: 900, height: 560 }, { width: 1600, height: 1000 }]) {
    for (const c of cases) {
      it(`${c.name} at ${size.width}×${size.height}`, async () => {
        const page = await h.open({ viewport: size, boot: baseBoot({ langCode: c.lang }) });
        await patch(page, { updateRunning: true, statusText: c.status, totalProgress: 13, filesCount: marked('launcherFilesCountLabel', { done: '0', total: '1' }) });
        await settle(page);
        const look = await page.locator('#launcher-bottom-activity').evaluate((n) => ({
          text: n.textContent,
          title: n.title,
          overflows: n.scrollHeight > n.clientHeight + 1 || n.scrollWidth > n.clientWidth + 1,
          inBar: n.getBoundingClientRect().bottom <= n.closest('.launcher-bottom').getBoundingClientRect().bottom,
        }));
        assert.ok(look.text.startsWith(c.whole), look.text);
        assert.equal(look.overflows, false, 'nothing is hidden by the box: ' + look.text);
        assert.ok(look.inBar, 'the line stays inside the bottom bar');
        assert.ok(!look.title.endsWith('…') || c.whole.endsWith('…'), 'the title is whole: ' + look.title);
        assert.ok(look.title.includes(c.whole));
        if (look.text !== look.title) {
          assert.ok(look.text.endsWith('…'), look.text);
          const kept = look.text.slice(0, -1);
          assert.ok(look.title.startsWith(kept), 'the shown part begins the whole text');
          assert.match(look.title.slice(kept.length), /^\s/u, 'cut after a whole word: ' + look.text);
        }
        await h.close(page);
      });
    }
  }
});
