// Opening the mods panel fetches the catalog: the panel says it is loading
// until the host says the fetch has ended, and nothing of it looks like an
// update of the game (Play, the update buttons and the progress strip stay).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, SIDE_BY_SIDE, baseBoot, patch, takeSent, text, isHidden, LANG } from './support.mjs';
import { modsSnapshot } from './fixtures.mjs';

const h = harness(before, after);

const EMPTY = { catalog: { client: 'interlude', mods: [] }, state: { active: [] }, install_blockers: {} };

// What a player sees of the game's controls.
function gameControls(page) {
  return page.evaluate(() => ({
    playDimmed: document.getElementById('v4-play').classList.contains('is-busy'),
    updateShown: !document.getElementById('update-game-btn').hidden,
    stopShown: !document.getElementById('cancel-download-btn').hidden,
    strip: getComputedStyle(document.getElementById('status-strip')).display,
  }));
}

const IDLE_CONTROLS = { playDimmed: false, updateShown: true, stopShown: false, strip: 'none' };

const jobCmds = async (page) => (await takeSent(page)).map((m) => m.cmd).filter((c) => c !== 'feed_seen_save');

describe('mods catalog loading', SIDE_BY_SIDE, () => {
  it('the first opening says it is loading, not that there are no mods, and shows the catalog once fetched', async () => {
    const page = await h.open({ boot: baseBoot({ modsSnapshot: EMPTY }) });
    await page.click('#mods-toggle-btn');
    assert.deepEqual(await jobCmds(page), ['refresh_mods']);
    assert.equal(await text(page, '#mods-grid'), LANG.en.modsLoading);
    // The host's events of a fetch, as the pump hands them on.
    await patch(page, { modsLoading: true });
    assert.equal(await text(page, '#mods-grid'), LANG.en.modsLoading);
    assert.deepEqual(await gameControls(page), IDLE_CONTROLS);
    await patch(page, { modsSnapshot: modsSnapshot() });
    await patch(page, { modsLoading: false });
    assert.equal(await page.locator('#mods-grid .mod-card').count(), 4);
    assert.deepEqual(await gameControls(page), IDLE_CONTROLS);
    await h.close(page);
  });

  it('a catalog that is empty once fetched says so', async () => {
    const page = await h.open({ boot: baseBoot({ modsSnapshot: EMPTY }) });
    await page.click('#mods-toggle-btn');
    await patch(page, { modsSnapshot: EMPTY, modsLoading: false });
    assert.equal(await text(page, '#mods-grid'), LANG.en.modsEmpty);
    await h.close(page);
  });

  it('while a known catalog is fetched again its cards stay and Refresh says it is loading, once', async () => {
    const page = await h.open({ boot: baseBoot({ modsSnapshot: modsSnapshot() }) });
    await page.click('#mods-toggle-btn');
    assert.deepEqual(await jobCmds(page), ['refresh_mods']);
    assert.equal(await page.locator('#mods-grid .mod-card').count(), 4);
    assert.equal(await text(page, '#mods-refresh-btn'), LANG.en.modsLoading);
    assert.equal(await page.locator('#mods-refresh-btn').isDisabled(), true);
    await page.locator('#mods-refresh-btn').dispatchEvent('click');
    await page.click('#mods-close-btn');
    await page.click('#mods-toggle-btn');
    assert.deepEqual(await jobCmds(page), [], 'one fetch at a time');
    await patch(page, { modsLoading: false });
    assert.equal(await text(page, '#mods-refresh-btn'), LANG.en.modsRefresh);
    await page.click('#mods-refresh-btn');
    assert.deepEqual(await jobCmds(page), ['refresh_mods']);
    assert.equal(await text(page, '#mods-refresh-btn'), LANG.en.modsLoading);
    assert.deepEqual(await gameControls(page), IDLE_CONTROLS);
    await h.close(page);
  });

  it('a fetch that ends in a failure leaves the last view and lets Refresh ask again', async () => {
    const page = await h.open({ boot: baseBoot({ modsSnapshot: modsSnapshot() }) });
    await page.click('#mods-toggle-btn');
    await takeSent(page);
    // The host's error patch of a failed fetch, then the end of the fetch.
    await patch(page, { statusText: 'Error: HTTP 404', logText: 'HTTP 404' });
    await patch(page, { modsLoading: false });
    assert.equal(await page.locator('#mods-grid .mod-card').count(), 4);
    assert.equal(await isHidden(page, '#mods-refresh-btn'), false);
    await page.click('#mods-refresh-btn');
    assert.deepEqual(await jobCmds(page), ['refresh_mods']);
    await h.close(page);
  });
});
