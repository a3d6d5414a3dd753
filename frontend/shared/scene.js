// The drawn scenes behind both pages (a castle, a dragon, a tower or a forest
// under a sky in one of four palettes), built from a seed as one SVG image:
// the splash and the main page draw from this one file.

const Scene = (() => {
  const ART_PALETTES = {
    ember: { sky: ['#0a0809', '#2a140c', '#8a3c18', '#e08a46'], sun: '#ffd29a', glow: '#ff8a3c', hills: ['#1a0f0c', '#0f0a09'], castle: '#0b0707', window: '#ffb35c', ember: '#ff9a4a' },
    aurora: { sky: ['#040a0a', '#0a1f1c', '#11473b', '#3fbf8a'], sun: '#d8fff0', glow: '#4fe3a8', hills: ['#0a1613', '#060d0b'], castle: '#040908', window: '#9dffd6', ember: '#7dffc8' },
    dusk: { sky: ['#07060d', '#1b1230', '#4a2346', '#c0604a'], sun: '#ffe1c2', glow: '#e07a5f', hills: ['#140d1a', '#0b0810'], castle: '#07050b', window: '#ffc27a', ember: '#ffae6b' },
    night: { sky: ['#04060c', '#0b1430', '#1d3466', '#5b8fd6'], sun: '#eef4ff', glow: '#7fb0ff', hills: ['#0a1020', '#060a14'], castle: '#04060c', window: '#ffd28a', ember: '#a9c8ff' },
  };
  const ART_THEMES = ['castle', 'dragon', 'tower', 'forest'];
  const ART_CACHE = new Map();

  // FNV-1a of the seed, then mulberry32: the same seed draws the same scene.
  function artRandom(seed) {
    let h = 2166136261;
    for (let i = 0; i < seed.length; i++) h = Math.imul(h ^ seed.charCodeAt(i), 16777619) >>> 0;
    return () => {
      h = (h + 0x6d2b79f5) >>> 0;
      let x = h;
      x = Math.imul(x ^ (x >>> 15), x | 1);
      x ^= x + Math.imul(x ^ (x >>> 7), x | 61);
      return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
    };
  }

  function f1(n) {
    return Math.round(n * 10) / 10;
  }

  function artRidge(rnd, width, height, baseY, amp, colour, steps) {
    let d = 'M0 ' + height + ' L0 ' + f1(baseY);
    for (let i = 1; i <= steps; i++) {
      const x = (width * i) / steps;
      const y = baseY - amp * (0.3 + rnd() * 0.7) * Math.sin((i / steps) * Math.PI * (1 + rnd()));
      d += ' L' + f1(x) + ' ' + f1(y);
    }
    return '<path d="' + d + ' L' + width + ' ' + height + ' Z" fill="' + colour + '"/>';
  }

  function artDragon(x, y, s, colour) {
    const g = (d) => '<path d="' + d + '" fill="' + colour + '"/>';
    return '<g transform="translate(' + f1(x) + ' ' + f1(y) + ') scale(' + f1(s * 100) / 100 + ')">' +
      g('M0 0 C20 -10 40 -8 60 -2 C70 -12 78 -20 90 -22 L96 -18 L88 -14 C80 -8 74 0 66 6 C44 12 20 10 0 0 Z') +
      g('M0 0 C-20 4 -40 16 -70 10 C-50 6 -30 2 -6 -6 Z') +
      g('M30 -4 C20 -40 0 -60 -30 -70 C-10 -50 0 -30 10 -6 Z') +
      g('M40 -4 C50 -50 80 -80 120 -86 C96 -60 80 -30 56 -2 Z') +
      g('M24 6 L20 22 L26 22 L30 8 Z M46 8 L44 24 L50 24 L52 8 Z') +
      g('M88 -22 L92 -32 L94 -22 Z M94 -20 L100 -28 L98 -18 Z') + '</g>';
  }

  function artSubject(theme, rnd, width, height, u, p) {
    let out = '';
    if (theme === 'castle') {
      const towers = 7 + Math.floor(rnd() * 5);
      const cx = width * (0.3 + rnd() * 0.4);
      const wallY = height * 0.7;
      out += '<rect x="' + f1(cx - 260 * u) + '" y="' + f1(wallY) + '" width="' + f1(520 * u) + '" height="' + f1(height * 0.3) + '" fill="' + p.castle + '"/>';
      for (let i = 0; i < 13; i++) out += '<rect x="' + f1(cx - 260 * u + i * 40 * u) + '" y="' + f1(wallY - 14 * u) + '" width="' + f1(22 * u) + '" height="' + f1(16 * u) + '" fill="' + p.castle + '"/>';
      for (let i = 0; i < towers; i++) {
        const tx = cx - 280 * u + (560 * u * i) / (towers - 1);
        const th = (120 + rnd() * 170) * u;
        const tw = (26 + rnd() * 20) * u;
        const top = wallY - th;
        out += '<rect x="' + f1(tx - tw / 2) + '" y="' + f1(top) + '" width="' + f1(tw) + '" height="' + f1(th + height * 0.3) + '" fill="' + p.castle + '"/>';
        out += '<path d="M' + f1(tx - tw / 2 - 4 * u) + ' ' + f1(top) + ' L' + f1(tx) + ' ' + f1(top - 46 * u) + ' L' + f1(tx + tw / 2 + 4 * u) + ' ' + f1(top) + ' Z" fill="' + p.castle + '"/>';
        out += '<path d="M' + f1(tx) + ' ' + f1(top - 46 * u) + ' l0 ' + f1(-18 * u) + ' l' + f1(14 * u) + ' ' + f1(5 * u) + ' l' + f1(-14 * u) + ' ' + f1(5 * u) + '" stroke="' + p.castle + '" fill="' + p.glow + '" stroke-width="' + f1(2 * u) + '"/>';
        if (rnd() < 0.8) out += '<rect x="' + f1(tx - 3 * u) + '" y="' + f1(top + th * 0.3) + '" width="' + f1(6 * u) + '" height="' + f1(10 * u) + '" fill="' + p.window + '" opacity="0.85"/>';
      }
      if (rnd() < 0.6) out += artDragon(width * (0.15 + rnd() * 0.2), height * (0.2 + rnd() * 0.1), 0.6 * u, p.castle);
    } else if (theme === 'dragon') {
      out += artRidge(rnd, width, height, height * 0.58, 160 * u, p.hills[0], 9);
      out += artDragon(width * (0.35 + rnd() * 0.2), height * 0.4, 2.2 * u, p.castle);
      out += artDragon(width * (0.7 + rnd() * 0.1), height * 0.22, 0.8 * u, p.castle);
    } else if (theme === 'tower') {
      const tx = width * (0.35 + rnd() * 0.3);
      const top = height * 0.18;
      const base = height * 0.9;
      out += '<path d="M' + f1(tx - 24 * u) + ' ' + f1(top) + ' L' + f1(tx + 24 * u) + ' ' + f1(top) + ' L' + f1(tx + 70 * u) + ' ' + f1(base) + ' L' + f1(tx - 70 * u) + ' ' + f1(base) + ' Z" fill="' + p.castle + '"/>';
      for (let i = 0; i < 9; i++) {
        const y = top + ((base - top) * (i + 1)) / 10;
        out += '<rect x="' + f1(tx - 30 * u - i * 4 * u) + '" y="' + f1(y) + '" width="' + f1(60 * u + i * 8 * u) + '" height="' + f1(3 * u) + '" fill="' + p.hills[0] + '"/>';
      }
      out += '<circle cx="' + f1(tx) + '" cy="' + f1(top - 10 * u) + '" r="' + f1(40 * u) + '" fill="' + p.glow + '" opacity="0.35"/>';
      out += '<circle cx="' + f1(tx) + '" cy="' + f1(top - 10 * u) + '" r="' + f1(10 * u) + '" fill="' + p.window + '"/>';
      for (let i = 0; i < 5; i++) {
        const rx = width * rnd();
        const ry = height * (0.2 + rnd() * 0.3);
        const rw = (30 + rnd() * 60) * u;
        out += '<path d="M' + f1(rx) + ' ' + f1(ry) + ' l' + f1(rw) + ' 0 l' + f1(-rw * 0.3) + ' ' + f1(rw * 0.6) + ' l' + f1(-rw * 0.4) + ' 0 Z" fill="' + p.castle + '"/>';
      }
    } else {
      const tree = (x, base, h, colour) => {
        let d = '';
        for (let k = 0; k < 5; k++) {
          const y = base - (h * k) / 5;
          const w = (h * (5 - k)) / 12;
          d += 'M' + f1(x - w) + ' ' + f1(y) + ' L' + f1(x) + ' ' + f1(y - h / 3) + ' L' + f1(x + w) + ' ' + f1(y) + ' Z ';
        }
        return '<path d="' + d + '" fill="' + colour + '"/>';
      };
      for (let i = 0; i < 22; i++) out += tree(width * rnd(), height * 0.78, (90 + rnd() * 90) * u, p.hills[0]);
      for (let i = 0; i < 9; i++) out += tree(width * rnd(), height * 0.97, (180 + rnd() * 140) * u, p.castle);
    }
    return out;
  }

  function artBuildSvg(palette, seed, theme, aspect) {
    const p = ART_PALETTES[palette] || ART_PALETTES.ember;
    const th = ART_THEMES.includes(theme) ? theme : 'castle';
    const rnd = artRandom(String(seed) + th);
    const width = 1600;
    const height = Math.round(1600 / aspect);
    const u = height / 900;
    let s = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ' + width + ' ' + height + '" width="' + width + '" height="' + height + '" preserveAspectRatio="xMidYMid slice">';
    s += '<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">' +
      '<stop offset="0" stop-color="' + p.sky[0] + '"/><stop offset="0.45" stop-color="' + p.sky[1] + '"/>' +
      '<stop offset="0.72" stop-color="' + p.sky[2] + '"/><stop offset="0.88" stop-color="' + p.sky[3] + '"/></linearGradient>' +
      '<radialGradient id="glow"><stop offset="0" stop-color="' + p.glow + '" stop-opacity="0.55"/><stop offset="1" stop-color="' + p.glow + '" stop-opacity="0"/></radialGradient>' +
      '<radialGradient id="vig" cx="0.5" cy="0.5" r="0.75"><stop offset="0.6" stop-color="#000" stop-opacity="0"/><stop offset="1" stop-color="#000" stop-opacity="0.65"/></radialGradient>' +
      '<linearGradient id="fog" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="' + p.sky[2] + '" stop-opacity="0"/><stop offset="1" stop-color="' + p.sky[1] + '" stop-opacity="0.55"/></linearGradient>' +
      '<filter id="blur" x="-20%" y="-50%" width="140%" height="200%"><feGaussianBlur stdDeviation="' + f1(18 * u) + '"/></filter></defs>';
    s += '<rect width="' + width + '" height="' + height + '" fill="url(#sky)"/>';
    for (let i = 0; i < 80; i++) {
      s += '<circle cx="' + f1(rnd() * width) + '" cy="' + f1(rnd() * height * 0.45) + '" r="' + f1(0.6 + rnd() * 1.4) + '" fill="#fff" opacity="' + f1((0.12 + rnd() * 0.5) * 100) / 100 + '"/>';
    }
    const sx = width * (0.6 + rnd() * 0.24);
    const sy = height * (0.24 + rnd() * 0.14);
    const sr = (th === 'forest' ? 110 : 70 + rnd() * 40) * Math.max(u, 0.45);
    s += '<circle cx="' + f1(sx) + '" cy="' + f1(sy) + '" r="' + f1(sr * 4) + '" fill="url(#glow)"/>';
    s += '<circle cx="' + f1(sx) + '" cy="' + f1(sy) + '" r="' + f1(sr) + '" fill="' + p.sun + '" opacity="' + (th === 'forest' ? 1 : 0.85) + '"/>';
    for (let i = 0; i < 7; i++) {
      s += '<ellipse cx="' + f1(rnd() * width) + '" cy="' + f1(height * (0.15 + rnd() * 0.4)) + '" rx="' + f1((160 + rnd() * 260) * u) + '" ry="' + f1((10 + rnd() * 18) * u) + '" fill="' + p.sky[2] + '" opacity="0.35" filter="url(#blur)"/>';
    }
    s += artRidge(rnd, width, height, height * 0.66, 90 * u, p.hills[0], 12);
    s += artSubject(th, rnd, width, height, u, p);
    s += '<rect y="' + f1(height * 0.58) + '" width="' + width + '" height="' + f1(height * 0.42) + '" fill="url(#fog)"/>';
    s += artRidge(rnd, width, height, height * 0.88, 50 * u, p.hills[1], 16);
    for (let i = 0; i < 80; i++) {
      s += '<circle cx="' + f1(rnd() * width) + '" cy="' + f1(height * (0.3 + rnd() * 0.7)) + '" r="' + f1((1 + rnd() * 2.2) * Math.max(u, 0.5)) + '" fill="' + p.ember + '" opacity="' + f1((0.2 + rnd() * 0.6) * 100) / 100 + '"/>';
    }
    s += '<rect width="' + width + '" height="' + height + '" fill="url(#vig)"/></svg>';
    return s;
  }

  // A data address of the scene; the same arguments always give the same picture.
  function v4SceneArt(palette, seed, theme, aspect) {
    const a = Math.round((Number(aspect) || 1.6) * 100) / 100;
    const key = palette + '|' + seed + '|' + theme + '|' + a;
    let url = ART_CACHE.get(key);
    if (!url) {
      url = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(artBuildSvg(palette, seed, theme, a));
      ART_CACHE.set(key, url);
    }
    return url;
  }

  return { v4SceneArt };
})();
