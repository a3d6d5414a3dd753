// Scene art on the main page: its baking into bitmaps, and the servers' emblems.

const Art = (() => {
  const { cssUrl, $$, fnv1a } = Dom;

  // ---- baking: the SVG is rasterised once per size so repaints stay cheap

  const BAKE = { bitmaps: new Map(), pending: new Map(), observed: new Set(), resize: null, timers: new WeakMap(), ratio: window.devicePixelRatio || 1 };

  function artBakeKey(svg, w, h) {
    return svg.length + ':' + fnv1a(svg) + ':' + w + 'x' + h;
  }

  function artRasterise(svgUrl, w, h) {
    const key = artBakeKey(svgUrl, w, h);
    if (BAKE.bitmaps.has(key)) return Promise.resolve(BAKE.bitmaps.get(key));
    if (BAKE.pending.has(key)) return BAKE.pending.get(key);
    const job = new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => {
        try {
          const canvas = document.createElement('canvas');
          canvas.width = w;
          canvas.height = h;
          const ctx = canvas.getContext('2d');
          const scale = Math.max(w / img.naturalWidth, h / img.naturalHeight);
          const dw = img.naturalWidth * scale;
          const dh = img.naturalHeight * scale;
          ctx.drawImage(img, (w - dw) / 2, (h - dh) / 2, dw, dh);
          canvas.toBlob((blob) => {
            if (!blob) return reject(new Error('no bitmap'));
            const url = URL.createObjectURL(blob);
            BAKE.bitmaps.set(key, url);
            artTrimCache();
            resolve(url);
          }, 'image/png');
        } catch (e) {
          reject(e);
        }
      };
      img.onerror = () => reject(new Error('svg'));
      img.src = svgUrl;
    });
    BAKE.pending.set(key, job);
    job.then(() => BAKE.pending.delete(key), () => BAKE.pending.delete(key));
    return job;
  }

  function artTrimCache() {
    if (BAKE.bitmaps.size <= 48) return;
    const inUse = new Set($$('[data-art]').map((n) => n.getAttribute('data-baked')));
    for (const [key, url] of BAKE.bitmaps) {
      if (BAKE.bitmaps.size <= 48) break;
      if (!inUse.has(url)) {
        URL.revokeObjectURL(url);
        BAKE.bitmaps.delete(key);
      }
    }
  }

  function artBakeOne(node) {
    const svgUrl = node.getAttribute('data-art');
    if (!svgUrl || !node.isConnected) return;
    const box = node.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const w = Math.round(box.width * ratio);
    const h = Math.round(box.height * ratio);
    if (w < 2 || h < 2 || w * h > 16777216 || !window.URL || !URL.createObjectURL) return;
    artRasterise(svgUrl, w, h).then((url) => {
      if (node.getAttribute('data-art') !== svgUrl) return;
      node.setAttribute('data-baked', url);
      node.style.backgroundImage = cssUrl(url);
    }, () => { /* stays as SVG */ });
  }

  // Shows scene art as an element's background and bakes it when the page can.
  function artSetBackground(node, svgUrl) {
    node.setAttribute('data-art', svgUrl);
    node.style.backgroundImage = cssUrl(svgUrl);
  }

  function v4BakeArtIn(root) {
    if (!root) return;
    const nodes = root.matches && root.matches('[data-art]') ? [root] : [];
    nodes.push(...$$('[data-art]', root));
    if (!BAKE.resize && window.ResizeObserver) {
      BAKE.resize = new ResizeObserver((entries) => {
        for (const entry of entries) {
          const node = entry.target;
          clearTimeout(BAKE.timers.get(node));
          BAKE.timers.set(node, setTimeout(() => artBakeOne(node), 180));
        }
      });
    }
    // elements that left the page are forgotten
    for (const old of BAKE.observed) {
      if (!old.isConnected) {
        BAKE.resize.unobserve(old);
        BAKE.observed.delete(old);
      }
    }
    for (const node of nodes) {
      if (BAKE.resize && !BAKE.observed.has(node)) {
        BAKE.observed.add(node);
        BAKE.resize.observe(node);
      } else {
        artBakeOne(node);
      }
    }
  }

  // ---- server emblems: the project's own drawings, keyed by the emblem key of a server row

  function emblemSvg(body, a, b) {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">' +
      '<stop offset="0" stop-color="' + a + '"/><stop offset="1" stop-color="' + b + '"/></linearGradient></defs>' +
      '<path d="M32 3 L58 14 L54 44 L32 61 L10 44 L6 14 Z" fill="#141418" stroke="url(#g)" stroke-width="3"/>' + body + '</svg>';
    return 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
  }

  const EMBLEMS = {
    interlude: () => emblemSvg('<path d="M32 14 L40 30 L32 50 L24 30 Z" fill="url(#g)"/><circle cx="32" cy="30" r="4" fill="#141418"/>', '#ffd29a', '#c56a3a'),
    classic: () => emblemSvg('<path d="M20 44 L20 24 L26 18 L32 24 L38 18 L44 24 L44 44 Z" fill="url(#g)"/>', '#cfe0ff', '#5b8fd6'),
    ember: () => emblemSvg('<path d="M32 12 C40 24 46 30 42 42 C40 48 36 50 32 50 C26 50 20 46 20 38 C20 30 28 28 28 20 C32 24 34 28 32 34 C36 30 36 22 32 12 Z" fill="url(#g)"/>', '#ffb35c', '#e0552e'),
    frost: () => emblemSvg('<path d="M32 12 V52 M15 22 L49 42 M15 42 L49 22" stroke="url(#g)" stroke-width="4" stroke-linecap="round"/>', '#d8fff0', '#4fa3e3'),
    crown: () => emblemSvg('<path d="M16 42 L14 22 L24 30 L32 16 L40 30 L50 22 L48 42 Z" fill="url(#g)"/><rect x="16" y="44" width="32" height="5" rx="2" fill="url(#g)"/>', '#ffe7a0', '#e8b04a'),
    dragon: () => emblemSvg('<path d="M14 40 C22 30 30 28 38 30 C42 22 48 18 52 18 L50 24 C46 26 44 30 44 34 C38 42 26 44 14 40 Z M30 30 C26 22 20 18 14 18 C20 24 22 28 24 32 Z" fill="url(#g)"/>', '#ff9a6a', '#a33a2a'),
  };

  // A new device-pixel ratio re-bakes every element.
  window.addEventListener('resize', () => {
    const ratio = window.devicePixelRatio || 1;
    if (ratio === BAKE.ratio) return;
    BAKE.ratio = ratio;
    for (const node of BAKE.observed) artBakeOne(node);
  });

  return { artSetBackground, v4BakeArtIn, EMBLEMS };
})();
