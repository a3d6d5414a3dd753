// The drawn scene behind the splash: a castle at dusk, one fixed seed, so the
// picture is the same on every start. Built once as one SVG image.

const Scene = (function () {
  function v4Rng(seed) {
    var h = 2166136261 >>> 0;
    for (var i = 0; i < seed.length; i++) {
      h = Math.imul(h ^ seed.charCodeAt(i), 16777619) >>> 0;
    }
    return function () {
      h = (h + 0x6D2B79F5) >>> 0;
      var x = h;
      x = Math.imul(x ^ (x >>> 15), x | 1);
      x ^= x + Math.imul(x ^ (x >>> 7), x | 61);
      return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
    };
  }

  var V4_PALETTES = {
    ember: {
      sky: ["#0a0809", "#2a140c", "#8a3c18", "#e08a46"],
      sun: "#ffd29a", glow: "#ff8a3c", hillBack: "#1a0f0c", hillFront: "#0f0a09",
      silhouette: "#0b0707", windowLit: "#ffb35c", ember: "#ff9a4a"
    }
  };

  // The dragon in its own units: head towards +x, snout near (86, -20).
  var V4_DRAGON = [
    "M-60 10C-40-8 0-14 30-8C42-18 56-30 70-28L86-20L72-13C60-13 50-6 40 3C20 16-20 22-60 18Z",
    "M-60 10C-92 14-120 28-140 42L-158 52L-134 40C-110 26-86 20-60 18Z",
    "M-12-8C-22-48-42-80-72-100C-54-72-44-42-32-6Z",
    "M0-8C22-52 62-92 112-118C92-92 82-72 70-62C60-52 42-42 22-4Z",
    "M-30 16L-36 34L-27 34L-21 18ZM10 12L6 30L15 30L19 12Z",
    "M64-27L58-41L69-29ZM71-27L70-40L76-27Z"
  ];

  function v4SceneArt(paletteName, seed, theme, aspect) {
    var pal = V4_PALETTES[paletteName];
    var r = v4Rng(seed + theme);
    var W = 1600, H = Math.round(1600 / aspect), u = H / 900;
    var n0 = function (v) { return String(Math.round(v)); };
    var n1 = function (v) { return v.toFixed(1); };
    var n2 = function (v) { return v.toFixed(2); };
    var out = [];

    out.push('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ' + W + " " + H +
      '" preserveAspectRatio="xMidYMid slice"><defs>' +
      '<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">' +
      '<stop offset="0" stop-color="' + pal.sky[0] + '"/><stop offset="0.45" stop-color="' + pal.sky[1] + '"/>' +
      '<stop offset="0.72" stop-color="' + pal.sky[2] + '"/><stop offset="0.88" stop-color="' + pal.sky[3] + '"/>' +
      "</linearGradient>" +
      '<radialGradient id="sun"><stop offset="0" stop-color="' + pal.sun + '"/>' +
      '<stop offset="0.16" stop-color="' + pal.sun + '" stop-opacity="0.95"/>' +
      '<stop offset="0.42" stop-color="' + pal.glow + '" stop-opacity="0.32"/>' +
      '<stop offset="1" stop-color="' + pal.glow + '" stop-opacity="0"/></radialGradient>' +
      '<linearGradient id="fog" x1="0" y1="0" x2="0" y2="1">' +
      '<stop offset="0" stop-color="' + pal.glow + '" stop-opacity="0"/>' +
      '<stop offset="0.5" stop-color="' + pal.glow + '" stop-opacity="0.16"/>' +
      '<stop offset="1" stop-color="' + pal.hillFront + '" stop-opacity="0.92"/></linearGradient>' +
      '<radialGradient id="vig" cx="0.5" cy="0.5" r="0.75">' +
      '<stop offset="0.55" stop-color="#000" stop-opacity="0"/><stop offset="1" stop-color="#000" stop-opacity="0.7"/>' +
      "</radialGradient>" +
      '<filter id="b18" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="18"/></filter>' +
      '<filter id="b2"><feGaussianBlur stdDeviation="2.2"/></filter>' +
      '<filter id="b3"><feGaussianBlur stdDeviation="3"/></filter>' +
      "</defs>");

    out.push('<rect width="' + W + '" height="' + H + '" fill="url(#sky)"/>');

    for (var i = 0; i < 80; i++) {
      var sx = r() * W, sy = r() * 0.45 * H, sr = 0.6 + 1.4 * r(), so = 0.12 + 0.5 * r();
      out.push('<circle cx="' + n0(sx) + '" cy="' + n0(sy) + '" r="' + n1(sr) + '" fill="#fff" opacity="' + n2(so) + '"/>');
    }

    var sunX = W * (0.6 + 0.24 * r()), sunY = H * (0.24 + 0.14 * r());
    var s = (70 + 40 * r()) * Math.max(u, 0.45);
    out.push('<circle cx="' + n0(sunX) + '" cy="' + n0(sunY) + '" r="' + n0(4 * s) + '" fill="url(#sun)"/>');

    for (var c = 0; c < 7; c++) {
      var cx = r() * W, cy = H * (0.18 + 0.34 * r()), rx = 160 + 260 * r(), ry = 14 + 26 * r(), co = 0.3 + 0.35 * r();
      out.push('<ellipse cx="' + n0(cx) + '" cy="' + n0(cy) + '" rx="' + n0(rx) + '" ry="' + n0(ry) + '" fill="' +
        pal.sky[1] + '" opacity="' + n2(co) + '" filter="url(#b18)"/>');
    }

    out.push(v4Ridge(r, W, H, 0.66 * H, 130 * u, pal.hillBack, 0.75, n0, n2));
    out.push(v4Castle(r, W * (0.6 + 0.16 * r()), 0.78 * H, u, pal, n0, n2));

    if (r() < 0.6) {
      var dx = W * (0.82 + 0.08 * r()), dy = H * (0.22 + 0.08 * r()), ds = 0.9 + 0.4 * r();
      out.push(v4Dragon(r, dx, dy, ds * u, true, 0.85, pal, n0, n1, n2));
    }

    out.push('<rect y="' + n0(0.58 * H) + '" width="' + W + '" height="' + n0(H - 0.58 * H) + '" fill="url(#fog)"/>');
    out.push(v4Ridge(r, W, H, 0.88 * H, 60 * u, pal.hillFront, 1, n0, n2));

    for (var e = 0; e < 80; e++) {
      var ex = r() * W, ey = H * (0.3 + 0.7 * r()), er = 0.8 + 2.4 * r(), eo = 0.25 + 0.6 * r();
      out.push('<circle cx="' + n0(ex) + '" cy="' + n0(ey) + '" r="' + n1(er) + '" fill="' + pal.ember +
        '" opacity="' + n2(eo) + '"/>');
    }

    out.push('<rect width="' + W + '" height="' + H + '" fill="url(#vig)"/></svg>');
    return "data:image/svg+xml;charset=utf-8," + encodeURIComponent(out.join(""));
  }

  function v4Ridge(r, W, H, base, amp, color, opacity, n0, n2) {
    var d = "M0 " + n0(H) + "L0 " + n0(base);
    var x = 0;
    while (x < W) {
      x += 60 + 120 * r();
      d += "L" + n0(x) + " " + n0(base - amp * r());
    }
    d += "L" + n0(W) + " " + n0(H) + "Z";
    return '<path d="' + d + '" fill="' + color + '" opacity="' + n2(opacity) + '"/>';
  }

  function v4Castle(r, c, g, k, pal, n0, n2) {
    var shapes = [], lights = [];
    var towers = 7 + Math.floor(5 * r());
    var middle = Math.floor(towers / 2);
    for (var t = 0; t < towers; t++) {
      var offset = (t - towers / 2) * (34 + 22 * r()) * k;
      var w = (26 + 30 * r()) * k;
      var h = (120 + 220 * r()) * k - 0.55 * Math.abs(offset);
      if (t === middle) { h += 140 * k; w += 14 * k; }
      var x = c + offset - w / 2, y = g - h, mid = x + w / 2;
      shapes.push('<rect x="' + n0(x) + '" y="' + n0(y) + '" width="' + n0(w) + '" height="' + n0(h) + '"/>');
      var tip = y - (40 + 90 * r()) * k;
      shapes.push('<path d="M' + n0(x - 5) + " " + n0(y) + "L" + n0(x + w + 5) + " " + n0(y) + "L" + n0(mid) + " " +
        n0(tip) + 'Z"/>');
      var poleTop = tip - 26;
      shapes.push('<rect x="' + n0(mid - 1.5) + '" y="' + n0(poleTop) + '" width="3" height="28"/>');
      if (r() < 0.5) {
        shapes.push('<path d="M' + n0(mid + 1.5) + " " + n0(poleTop) + "L" + n0(mid + 22.5) + " " + n0(poleTop + 6) +
          "L" + n0(mid + 1.5) + " " + n0(poleTop + 12) + 'Z"/>');
      }
      for (var j = 0; j < 3; j++) {
        if (r() < 0.55) lights.push([mid, y + 24 + 38 * j + 10 * r()]);
      }
    }
    var wallW = 46 * k * towers, wallX = c - wallW / 2;
    shapes.push('<rect x="' + n0(wallX) + '" y="' + n0(g - 90 * k) + '" width="' + n0(wallW) + '" height="' +
      n0(90 * k + 4) + '"/>');
    for (var bx = wallX; bx + 10 * k <= wallX + wallW; bx += 18 * k) {
      shapes.push('<rect x="' + n0(bx) + '" y="' + n0(g - 102 * k) + '" width="' + n0(10 * k) + '" height="' +
        n0(12 * k) + '"/>');
    }
    var out = '<g fill="' + pal.silhouette + '">' + shapes.join("") + "</g>";
    for (var l = 0; l < lights.length; l++) {
      out += '<rect x="' + n0(lights[l][0] - 3) + '" y="' + n0(lights[l][1] - 5.5) +
        '" width="6" height="11" rx="3" fill="' + pal.windowLit + '" opacity="' + n2(0.55 + 0.45 * r()) +
        '" filter="url(#b2)"/>';
    }
    return out;
  }

  function v4Dragon(r, x, y, scale, mirrored, opacity, pal, n0, n1, n2) {
    var angle = -6 + 12 * r();
    var paths = V4_DRAGON.map(function (d) { return '<path d="' + d + '"/>'; }).join("");
    return '<g opacity="' + n2(opacity) + '" transform="translate(' + n0(x) + " " + n0(y) + ") scale(" +
      n2(mirrored ? -scale : scale) + " " + n2(scale) + ") rotate(" + n1(angle) + ')">' +
      '<g fill="none" stroke="' + pal.glow + '" stroke-width="4" opacity="0.35" filter="url(#b3)">' + paths + "</g>" +
      '<g fill="' + pal.silhouette + '">' + paths + "</g>" +
      '<circle cx="74" cy="-19" r="2" fill="' + pal.windowLit + '"/></g>';
  }

  return { v4SceneArt };
}());
