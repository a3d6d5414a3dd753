// What the page looks like without the network and at rest: the background
// (the built-in picture as the fall-back of the bundle's remote one), icons
// built into the page, and no animation that goes on by itself.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, SIDE_BY_SIDE, baseBoot, patch, settle, PNG } from './support.mjs';
import { newsData, changelogData, serversGrouped, serversPlain, streamsList, modsSnapshot } from './fixtures.mjs';

const h = harness(before, after);

const BUILT_IN = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGM4mqTCwMDAwMDAwMDAAAAXSwEpx2wS/AAAAABJRU5ErkJggg==';
const REMOTE = 'https://cdn.example.test/art/background.png';

const backgroundSrc = (page) => page.locator('#launcher-bg-img').getAttribute('src');

// Holds the answer to a picture request until the test releases it. `asked`
// fails after the browser's time-out when the page never asks for it.
async function holdPicture(page, url) {
  let routeOf;
  const routed = new Promise((resolve) => {
    routeOf = resolve;
  });
  await page.route(url, (route) => routeOf(route));
  const held = { asked: page.waitForRequest((r) => r.url() === url) };
  held.fulfill = async (answer) => (await routed).fulfill(answer);
  held.release = async () => {
    const finished = page.waitForEvent('requestfinished', (r) => r.url() === url);
    await held.fulfill({ status: 200, contentType: 'image/png', body: PNG });
    await finished;
    await settle(page);
  };
  return held;
}

const bootWith = (page, cfg) => page.evaluate((c) => window.LauncherUI.boot(c), cfg);

describe('background', SIDE_BY_SIDE, () => {
  it('the built-in picture shows at once and the remote one takes its place once it has loaded', async () => {
    const page = await h.open({ boot: false });
    const remote = await holdPicture(page, REMOTE);
    await bootWith(page, baseBoot({ backgroundDataUrl: BUILT_IN, backgroundImageUrl: ' ' + REMOTE + ' ' }));
    await remote.asked;
    assert.equal(await backgroundSrc(page), BUILT_IN);
    await remote.release();
    assert.equal(await backgroundSrc(page), REMOTE);
    assert.equal(await page.evaluate(() => document.getElementById('launcher-container').style.getPropertyValue('--v4-art')), `url("${REMOTE}")`);
    await h.close(page);
  });

  it('a remote picture that cannot be loaded leaves the built-in one', async () => {
    const page = await h.open({ boot: false });
    const remote = await holdPicture(page, REMOTE);
    await bootWith(page, baseBoot({ backgroundDataUrl: BUILT_IN, backgroundImageUrl: REMOTE }));
    await remote.asked;
    await remote.fulfill({ status: 404, body: '' });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
    assert.equal(await backgroundSrc(page), BUILT_IN);
    await h.close(page);
  });

  it('without a built-in picture the remote one shows once loaded; an answer for an earlier boot changes nothing', async () => {
    // An address of its own: the browser may remember the failed answer of the case before.
    const first = REMOTE + '?first';
    const page = await h.open({ boot: baseBoot({ backgroundImageUrl: first }) });
    await page.waitForFunction((url) => document.getElementById('launcher-bg-img').getAttribute('src') === url, first);
    const late = REMOTE + '?late';
    const remote = await holdPicture(page, late);
    await bootWith(page, baseBoot({ backgroundImageUrl: late }));
    await remote.asked;
    await bootWith(page, baseBoot({ backgroundDataUrl: BUILT_IN }));
    await remote.release();
    assert.equal(await backgroundSrc(page), BUILT_IN);
    await h.close(page);
  });
});

describe('icons', SIDE_BY_SIDE, () => {
  it('every icon of the page is drawn without the network, the settings gear as a gear', async () => {
    const page = await h.open({ boot: baseBoot({ deferFeeds: false, newsFeedData: newsData(), changelogFeedData: changelogData(), streamsFeedData: { streams: streamsList() } }) });
    await patch(page, { homeHeroServers: serversPlain() });
    await settle(page);
    const icons = await page.evaluate(() => Array.from(document.querySelectorAll('i[class*="fa-"]'))
      .filter((n) => n.getClientRects().length > 0)
      .map((n) => {
        const style = getComputedStyle(n);
        const box = n.getBoundingClientRect();
        return { name: n.className, mask: style.webkitMaskImage || style.maskImage, size: box.width > 0 && box.height > 0 };
      }));
    assert.ok(icons.length >= 15, 'icons on screen: ' + icons.length);
    for (const icon of icons) assert.ok(icon.mask.startsWith('url("data:image/svg+xml') && icon.size, JSON.stringify(icon));
    const gear = icons.find((i) => i.name.includes('fa-gear'));
    const server = icons.find((i) => i.name.includes('fa-server'));
    assert.ok(gear && server && gear.mask !== server.mask, 'the gear has a drawing of its own');
    assert.deepEqual(page.requests.filter((u) => /font-awesome|cdnjs/.test(u)), [], 'no icon sheet is fetched');
    await h.close(page);
  });

  it('an icon name a game server gives that the page does not know shows the server icon', async () => {
    const page = await h.open();
    await patch(page, { homeHeroServers: { rows: [
      { status: 'MAIN', display: { name: 'A' }, icon_class: 'fa-solid fa-crown' },
      { status: 'MAIN', display: { name: 'B' }, icon_class: 'fa-solid fa-dragon-unknown' },
      { status: 'MAIN', display: { name: 'C' } },
    ] } });
    const masks = await page.locator('#server-panel i.v4-srv-icon').evaluateAll((nodes) => nodes.map((n) => getComputedStyle(n).webkitMaskImage));
    assert.notEqual(masks[0], masks[2]);
    assert.equal(masks[1], masks[2]);
    await h.close(page);
  });
});

// Every animation and transition the page is running: none may go on for
// ever, and none lasts longer than the few seconds of the start.
function runningAnimations() {
  return document.getAnimations().filter((a) => a.playState === 'running').map((a) => {
    const timing = a.effect.getComputedTiming();
    const target = a.effect.target;
    return { what: (a.animationName || a.transitionProperty) + ' on ' + (target.id || target.className), end: timing.endTime };
  });
}

describe('at rest', SIDE_BY_SIDE, () => {
  it('nothing animates for ever, and the start-up glow ends within twelve seconds', async () => {
    const page = await h.open({ boot: baseBoot({ deferFeeds: false, newsFeedData: newsData(), changelogFeedData: changelogData(), streamsFeedData: { streams: streamsList() }, modsSnapshot: modsSnapshot() }) });
    await patch(page, { homeHeroServers: serversGrouped() });
    await settle(page);
    const running = await page.evaluate(runningAnimations);
    assert.ok(running.length > 0, 'the start-up glow runs');
    for (const a of running) assert.ok(a.end <= 12000, JSON.stringify(a));
    await h.close(page);
  });

  it('a slide change draws once: no fade, no moving dot', async () => {
    const page = await h.open({ boot: baseBoot({ deferFeeds: false, newsFeedData: newsData(), changelogFeedData: changelogData() }) });
    await settle(page);
    const before = (await page.evaluate(runningAnimations)).length;
    await page.click('#v4-hero-next');
    const moving = await page.evaluate(() => document.getAnimations().filter((a) => a.effect.target.matches('.v4-hero-slide, .v4-hero-dot')).length);
    assert.equal(moving, 0);
    assert.ok((await page.evaluate(runningAnimations)).length <= before);
    await h.close(page);
  });
});
