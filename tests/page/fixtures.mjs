// Feed, server, stream, mod and account fixtures shared by the page tests.

export const PIC = 'https://img.example.test/pic.png';

export function newsData() {
  return {
    news: {
      en: [
        { id: 'n1', title: 'Siege weekend begins', description: 'Castle sieges every evening this weekend.\n\nJoin your clan and take the walls.', date: '12.03.26', link: 'https://vesnor.example/news/1' },
        { id: 'n2', title: 'New dungeon: Ember Depths', description: 'A new dungeon opens for levels 60 and above.', date: '10.03.2026', image: PIC },
        { id: 'n3', title: 'Server maintenance', description: 'Short maintenance on Tuesday morning.', date: '2026-03-05' },
        { id: 'n4', title: 'Spring festival', description: 'Festival quests and rewards.', date: '01.03.2026' },
      ],
      ru: [{ id: 'r1', title: 'Осада на выходных', description: 'Осады каждый вечер.', date: '12.03.26' }],
    },
  };
}

export function changelogData() {
  return {
    changelog: {
      en: [
        { date: '11.03.2026', title: 'Patch 2.4', body: '  Fixed quest rewards\n\n Rebalanced archers  \n', footer: ' The team ' },
        { date: '02.03.2026', title: 'Patch 2.3', body: 'Launcher speed-ups' },
      ],
    },
  };
}

export function serversPlain() {
  return {
    rows: [
      { status: 'MAIN', status_label: 'Online', badge_pulse: true, display: { name: 'Vesnor', rate: 'x10' }, href: 'https://vesnor.example/s/1', icon_class: 'fa-solid fa-crown', secondaries: [{ type: 'running_days', caption: 'Running 120 days' }, { type: 'lang', text: 'EN / RU' }] },
      { status: 'soon', status_label: 'Soon', display: { single_label: 'Ember x50' }, href: 'https://vesnor.example/s/2', secondaries: [{ type: 'starts_at', caption: 'Opens in', countdown_to_iso: '2099-01-01T00:00:00Z' }], bonus_timer: true },
    ],
    bonus_until_iso: '2026-01-01T18:00:00Z',
  };
}

export function serversGrouped() {
  return {
    groups: [{ key: 'il', title: 'Interlude', sub: 'Classic rates' }, { key: 'cl', title: 'Classic' }, { key: 'empty', title: 'Nothing here' }],
    rows: [
      { status: 'MAIN', group: 'il', display: { name: 'Vesnor x10 NEW' }, href: 'https://vesnor.example/s/1', emblem: 'ember', card: { online: true, online_label: 'Online', subs: [{ type: 'running_days', caption: 'Day 40' }] } },
      { status: 'SOON', group: 'il', display: { name: 'Frost x 25 OLD' }, href: 'https://vesnor.example/s/2', card: { subs: [{ type: 'starts_at', caption: 'Opens in', countdown_to_iso: '2099-01-01T00:00:00Z' }] } },
      { status: 'OBT', group: 'cl', display: { name: 'Crown x3' }, href: '#', card: { subs: [{ type: 'lang', key: 'server_countdown_expired', text: 'x' }] } },
      { status: 'SOON', group: 'unknown', display: { name: 'Dragon' }, present: { name: 'Dragon', rate: 'x100', tag: 'NEW', meta: 'Opening', live: false, state: 'obt', timer: { iso: '2099-01-01T00:00:00Z', label: 'Start' } } },
    ],
  };
}

export function streamsList() {
  return [
    { link: 'https://www.youtube.com/live/abcdefghijk', name: 'Raid night', channel: 'Guild TV', viewers: 12345, live: true, started_at: new Date(Date.now() - 75 * 60000).toISOString(), server: 'Vesnor x10' },
    { url: 'https://www.twitch.tv/siegemaster/', name: 'twitch', viewers: 1200, live: true },
    { link: 'https://kick.com/emberfox', title: 'Crafting guide', viewers: 2000000, live: false },
    { link: 'https://example.org/watch/123', name: 'Unknown site' },
    { link: 'https://youtu.be/zyxwvutsrqp', name: 'Short link', live: true },
  ];
}

export function modsSnapshot(client = 'interlude') {
  return {
    catalog: {
      client,
      mods: [
        { id: 'hud', revision: 3, title: { en: 'Clean HUD', ru: 'Чистый HUD' }, description: { en: 'A cleaner interface.' }, details: { en: 'A cleaner interface.\n\n# Features\n- Smaller bars\n- Bigger chat\n\nMore text here.' }, download_size: 5 * 1048576, version: 'v1.2', author: 'Ann', published_at: 1767225600, files_count: 3, target_paths: ['system/a.u', 'system/b.u', 'textures/c.utx'], screenshots: [{ url: 'https://img.example.test/1.png', thumb_url: 'https://img.example.test/1t.png' }, { url: 'https://img.example.test/2.png' }] },
        { id: 'sky', revision: 1, title: { en: 'Night sky' }, description: { en: 'Stars over the world.' }, download_size: 200 * 1024, pinned: true, image_url: PIC },
        { id: 'font', revision: 2, title: { en: 'Big fonts' }, description: { en: 'Readable fonts.' }, download_size: 900 * 1048576 },
        { id: 'alt', revision: 1, title: { en: 'Alt HUD' }, description: { en: 'Another HUD.' }, download_size: 100 },
      ],
    },
    install_blockers: { alt: 'hud' },
    state: { active: [{ id: 'hud', revision: 2 }, { id: 'font', revision: 2 }] },
  };
}

export function autologinStore() {
  return {
    folders: [{ id: 'f1', name: 'Mains', order: 0 }, { id: 'f2', name: 'Alts', order: 1 }],
    accounts: [
      { id: 'a1', folder_id: 'f1', title: 'Warlord', login: 'warlord', password: 's3cret!', order: 0 },
      { id: 'a2', folder_id: null, title: '', login: 'trader', password: ' spaced ', order: 1 },
      { id: 'a3', folder_id: 'f2', title: 'Healer', login: 'healer', password: 'pw3', order: 2 },
    ],
  };
}

// Markup, script and javascript: addresses in every remote field.
export const EVIL = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';
export const EVIL_URL = 'javascript:window.__pwned=1';
