// The cases of a file take turns in warm tabs: a case must still find nothing
// of the one before it (storage, globals, timers, requests, errors, messages).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, sent, scriptErrors } from './support.mjs';

const h = harness(before, after);

const LATE = 'https://late.example.test/after-the-case';

// What an earlier case could have left in the page.
const leftovers = (page) => page.evaluate(() => ({
  local: Object.keys(localStorage),
  session: Object.keys(sessionStorage),
  global: typeof window.__left,
  cookie: document.cookie,
}));

describe('a tab taken over by the next case', () => {
  it('shows the next case a new document over empty storage, without the requests, errors or messages of the one before', async () => {
    const first = await h.open({ storage: { seeded: '1' } });
    assert.deepEqual((await leftovers(first)).local, ['seeded']);
    await first.evaluate((late) => {
      localStorage.setItem('written', '1');
      sessionStorage.setItem('session', '1');
      document.cookie = 'crumb=1';
      window.__left = 1;
      window.ipc.postMessage(JSON.stringify({ cmd: 'left' }));
      // work still pending when the case ends
      setTimeout(() => {
        localStorage.setItem('late', '1');
        fetch(late).catch(() => {});
        throw new Error('late error');
      }, 300);
    }, LATE);
    await h.close(first);

    const next = await h.open();
    assert.equal(next, first, 'the same tab serves the next case');
    await next.evaluate(() => new Promise((resolve) => setTimeout(resolve, 600)));
    assert.deepEqual(await leftovers(next), { local: [], session: [], global: 'undefined', cookie: '' });
    assert.deepEqual(await sent(next), []);
    assert.ok(!next.requests.includes(LATE), next.requests.join(' '));
    assert.deepEqual(scriptErrors(next), []);
    await h.close(next);
  });

  it('drops a storage that throws with the case that asked for it', async () => {
    const refusing = await h.open({ throwingStorage: true });
    assert.equal(await refusing.evaluate(() => { try { return localStorage.length; } catch (e) { return String(e); } }), 'Error: storage refused');
    await h.close(refusing);
    const next = await h.open();
    assert.equal(next, refusing);
    assert.deepEqual((await leftovers(next)).local, []);
    await h.close(next);
  });

  it('a case with a fake clock gets a context of its own, and the next case the real clock', async () => {
    const clocked = await h.open({ clock: new Date('2001-02-03T04:05:06Z') });
    assert.equal(await clocked.evaluate(() => new Date().getUTCFullYear()), 2001);
    await h.close(clocked);
    const next = await h.open();
    assert.notEqual(next, clocked);
    assert.ok(await next.evaluate(() => new Date().getUTCFullYear()) > 2020);
    await h.close(next);
  });
});
