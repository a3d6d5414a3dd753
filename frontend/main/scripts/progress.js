// Progress display and the operation journal. Frequent values are coalesced
// into at most one screen update per animation frame and ten per second.

const Progress = (() => {
  const { el, $, clear, setText, show, on, toggleClass, setAttr, isObject, str, clamp } = Dom;
  const { textsApplied, t, showText, showWholeText } = I18n;
  const { SHELL, busyChanged, registerOverlay, closeOtherOverlays } = Shell;
  const { v4OnOverlayChange } = Feeds;

  const HOT_KEYS = ['statusText', 'fileLabel', 'fileProgress', 'totalProgress', 'speedLabel', 'downloadedLabel', 'filesCount', 'activeFiles'];
  const PANEL_IDS = new Set(['total-overall-progress', 'files-progress-bar', 'progress-percentage', 'files-progress-text']);
  const JOURNAL_MAX = 12000;
  const JOURNAL_DRAWN_MAX = 2000;
  const FLUSH_INTERVAL = 100;

  const PROGRESS = {
    pending: null, barSource: null, lastFlush: -Infinity, frame: 0, timer: 0,
    strip: { pct: 0, files: null }, cache: new Map(), deferred: new Map(),
    activity: { status: '', file: '' }, rows: new Map(), heldList: null, ranOnce: false,
    journal: [], seq: 0, drawnSeq: 0, chunks: [], drawFrame: 0, expanded: false, mirrored: '',
  };

  function detailsOpen() {
    const root = $('launcher-container');
    return !!root && root.classList.contains('details-expanded');
  }

  // ---- queueing and scheduling

  function filesRatio(text) {
    const m = /(\d+)\s*\/\s*(\d+)/.exec(String(text == null ? '' : text));
    return m ? [+m[1], +m[2]] : null;
  }

  function queueHotPatch(p) {
    let any = false;
    for (const key of HOT_KEYS) {
      if (!(key in p)) continue;
      const value = p[key];
      if (key === 'activeFiles' ? !value : value == null) continue;
      if (!PROGRESS.pending) PROGRESS.pending = {};
      PROGRESS.pending[key] = value;
      any = true;
    }
    if ('filesCount' in p && p.filesCount != null && filesRatio(showText(p.filesCount))) PROGRESS.barSource = 'count';
    else if ('fileProgress' in p && p.fileProgress != null) PROGRESS.barSource = 'file';
    if (any) scheduleFlush();
  }

  function scheduleFlush() {
    if (PROGRESS.frame || PROGRESS.timer) return;
    const wait = FLUSH_INTERVAL - (performance.now() - PROGRESS.lastFlush);
    if (wait > 4) {
      PROGRESS.timer = setTimeout(() => {
        PROGRESS.timer = 0;
        PROGRESS.frame = requestAnimationFrame(flushHot);
      }, wait);
    } else {
      PROGRESS.frame = requestAnimationFrame(flushHot);
    }
  }

  // ---- writes with a cache; the closed details panel only collects values

  // paint(node, value) runs only when the value differs from the last one painted.
  function writeCached(id, value, paint) {
    if (PANEL_IDS.has(id) && !detailsOpen()) {
      if (PROGRESS.cache.get(id) === value) PROGRESS.deferred.delete(id);
      else PROGRESS.deferred.set(id, { value, paint });
      return;
    }
    if (PROGRESS.cache.get(id) === value) return;
    PROGRESS.cache.set(id, value);
    paint($(id), value);
  }

  function paintWidth(node, pct) {
    if (node) node.style.width = pct + '%';
  }

  function writeText(id, text) {
    writeCached(id, text == null ? '' : String(text), setText);
  }

  function writeBar(id, pct) {
    writeCached(id, Math.round(clamp(Number(pct) || 0, 0, 100) * 10) / 10, paintWidth);
  }

  function applyDeferred() {
    const items = Array.from(PROGRESS.deferred.entries());
    PROGRESS.deferred.clear();
    for (const [id, d] of items) writeCached(id, d.value, d.paint);
  }

  // ---- flush

  function flushHot() {
    PROGRESS.frame = 0;
    PROGRESS.lastFlush = performance.now();
    const p = PROGRESS.pending;
    const source = PROGRESS.barSource;
    PROGRESS.pending = null;
    if (!p) return;
    if ('statusText' in p || 'fileLabel' in p) {
      if ('statusText' in p) PROGRESS.activity.status = p.statusText ? String(p.statusText) : '';
      if ('fileLabel' in p) PROGRESS.activity.file = p.fileLabel ? String(p.fileLabel) : '';
      renderActivity();
    }
    if ('totalProgress' in p) {
      const pct = clamp(Number(p.totalProgress) || 0, 0, 100);
      PROGRESS.strip.pct = pct;
      if (pct > 0) PROGRESS.ranOnce = true;
      writeBar('total-overall-progress', pct);
      writeText('progress-percentage', Math.round(pct) + '%');
      renderDownloadsEmpty();
    }
    if ('speedLabel' in p) writeText('current-speed', p.speedLabel || '');
    if ('downloadedLabel' in p) writeText('downloaded-meta', p.downloadedLabel || '');
    let ratio = null;
    if ('filesCount' in p) {
      PROGRESS.strip.files = String(p.filesCount);
      ratio = drawFilesCount();
    }
    if (source === 'count' && ratio) writeBar('files-progress-bar', ratio[1] === 0 ? 0 : Math.min(100, (100 * ratio[0]) / ratio[1]));
    else if ('fileProgress' in p) writeBar('files-progress-bar', p.fileProgress);
    drawStripText();
    writeBar('status-strip-bar-fill', Math.min(100, Math.round(PROGRESS.strip.pct)));
    if ('activeFiles' in p) drawActiveDownloads(p.activeFiles);
  }

  // ---- texts the host sent, shown in the window's language (again after a switch)

  // The count of files as shown; the bars take their ratio from it.
  function drawFilesCount() {
    const text = showText(PROGRESS.strip.files);
    const ratio = filesRatio(text);
    writeText('downloaded-files-count', text);
    writeText('files-progress-text', ratio ? ratio[0] + ' / ' + ratio[1] : text);
    return ratio;
  }

  function drawStripText() {
    const files = showText(PROGRESS.strip.files).trim() || '-- / --';
    writeText('status-strip-text', Math.round(PROGRESS.strip.pct) + '% · ' + files);
  }

  function redrawHostTexts() {
    renderActivity();
    if (PROGRESS.strip.files == null) return;
    drawFilesCount();
    drawStripText();
  }

  // ---- activity line

  // A host text in the window's language with none of its values shortened: the
  // activity line fits it to its box itself, and its title and the journal show it whole.
  function activityLine() {
    const status = showWholeText(PROGRESS.activity.status);
    const { file } = PROGRESS.activity;
    if (status && file) return status.includes(file) ? status : status + ' · ' + file;
    return status || file || '';
  }

  function overflows(node) {
    return node.scrollHeight > node.clientHeight + 1 || node.scrollWidth > node.clientWidth + 1;
  }

  // The line wraps onto a second one; a longer one ends with "…" after its
  // last whole word that fits, never inside a word. The title keeps it whole.
  function fitWords(node, line) {
    if (!node.clientHeight || !overflows(node)) return;
    const words = line.split(/(?<=\s)/u);
    let low = 0;
    let high = words.length - 1;
    while (low < high) {
      const mid = Math.ceil((low + high) / 2);
      node.textContent = words.slice(0, mid).join('').trimEnd() + '…';
      if (overflows(node)) high = mid - 1;
      else low = mid;
    }
    node.textContent = words.slice(0, low).join('').trimEnd() + '…';
  }

  function drawActivity(node, line) {
    node.textContent = line;
    node.title = line;
    fitWords(node, line);
  }

  function renderActivity() {
    const line = activityLine();
    const node = $('launcher-bottom-activity');
    if (node) drawActivity(node, line);
    if (detailsOpen()) mirrorActivity(line);
  }

  // The bar's other parts come and go (speed, counts, buttons): the line is fitted again to its new width.
  function watchActivityWidth() {
    const node = $('launcher-bottom-activity');
    if (!node || !window.ResizeObserver) return;
    let width = -1;
    new ResizeObserver(() => {
      if (node.clientWidth === width) return;
      width = node.clientWidth;
      drawActivity(node, node.title);
    }).observe(node);
  }

  // The status goes into the journal as journalAdd would put it, unless its lines are the last
  // ones there already (an error's, which the host wrote with it).
  function mirrorActivity(line) {
    if (!line || line === PROGRESS.mirrored) return;
    PROGRESS.mirrored = line;
    if (journalLineHidden(line)) return;
    const lines = line.split('\n').map((l) => l.trim()).filter(Boolean);
    const tail = PROGRESS.journal.slice(-lines.length);
    if (!lines.length || (tail.length === lines.length && tail.every((l, i) => l === lines[i]))) return;
    for (const l of lines) journalAppendLine(l);
    scheduleJournalDraw();
  }

  // ---- operation journal

  function journalLineHidden(line) {
    return /https?:\/\//i.test(line) || /\(\s*\d+\s*ms\s*\)/i.test(line);
  }

  function journalAppendLine(line) {
    if (PROGRESS.journal.length && PROGRESS.journal[PROGRESS.journal.length - 1] === line) return;
    PROGRESS.journal.push(line);
    PROGRESS.seq++;
    if (PROGRESS.journal.length > JOURNAL_MAX) PROGRESS.journal.splice(0, PROGRESS.journal.length - JOURNAL_MAX);
  }

  function journalAdd(block) {
    const text = String(block == null ? '' : block).trim();
    if (!text) return;
    for (const raw of text.split('\n')) {
      const line = raw.trim();
      if (!line || journalLineHidden(line)) continue;
      journalAppendLine(line);
    }
    scheduleJournalDraw();
  }

  function journalVisible() {
    return detailsOpen() && PROGRESS.expanded;
  }

  function scheduleJournalDraw() {
    if (!journalVisible() || PROGRESS.drawFrame) return;
    PROGRESS.drawFrame = requestAnimationFrame(drawJournal);
  }

  function journalClearDrawn() {
    clear($('operation-log-text'));
    PROGRESS.chunks = [];
  }

  function drawJournal() {
    PROGRESS.drawFrame = 0;
    if (!journalVisible()) return;
    const box = $('operation-log-text');
    if (!box) return;
    let pending = PROGRESS.seq - PROGRESS.drawnSeq;
    if (pending <= 0) return;
    if (pending > PROGRESS.journal.length || pending > JOURNAL_DRAWN_MAX) {
      journalClearDrawn();
      pending = Math.min(PROGRESS.journal.length, JOURNAL_DRAWN_MAX);
    }
    const lines = PROGRESS.journal.slice(PROGRESS.journal.length - pending);
    if (lines.length) {
      const chunk = el('div', { class: 'log-chunk' }, lines.join('\n'));
      box.appendChild(chunk);
      PROGRESS.chunks.push({ element: chunk, lines: lines.length });
    }
    PROGRESS.drawnSeq = PROGRESS.seq;
    let total = PROGRESS.chunks.reduce((n, c) => n + c.lines, 0);
    while (PROGRESS.chunks.length > 1 && total - PROGRESS.chunks[0].lines >= JOURNAL_DRAWN_MAX) {
      const first = PROGRESS.chunks.shift();
      first.element.remove();
      total -= first.lines;
    }
    const scroller = $('operation-log');
    if (scroller) scroller.scrollTop = scroller.scrollHeight;
  }

  function journalRedrawAll() {
    journalClearDrawn();
    PROGRESS.drawnSeq = PROGRESS.seq - Math.min(PROGRESS.journal.length, JOURNAL_DRAWN_MAX);
    cancelAnimationFrame(PROGRESS.drawFrame);
    PROGRESS.drawFrame = 0;
    drawJournal();
  }

  function progressUpdateJournalToggle() {
    const toggle = $('operation-log-toggle');
    if (!toggle) return;
    toggle.title = t(PROGRESS.expanded ? 'operationLogCollapse' : 'operationLogExpand');
    toggle.setAttribute('aria-expanded', PROGRESS.expanded ? 'true' : 'false');
  }

  function setJournalExpanded(expanded) {
    PROGRESS.expanded = expanded;
    show($('operation-log'), expanded);
    toggleClass($('details-panel'), 'log-expanded', expanded);
    progressUpdateJournalToggle();
    if (expanded && detailsOpen()) journalRedrawAll();
    else journalClearDrawn();
  }

  // ---- active downloads

  function drawActiveDownloads(list) {
    if (!detailsOpen()) {
      PROGRESS.heldList = list;
      return;
    }
    PROGRESS.heldList = null;
    const box = $('active-downloads-list');
    if (!box) return;
    const entries = Array.isArray(list) ? list.filter(isObject) : [];
    const seen = new Set();
    let before = box.firstChild;
    for (const entry of entries) {
      const path = str(entry.path);
      seen.add(path);
      let row = PROGRESS.rows.get(path);
      if (!row) {
        const bar = el('div', { class: 'dl-bar-fill' });
        const meta = el('div', { class: 'dl-meta' });
        const element = el('div', { class: 'dl-row', 'data-path': path }, el('div', { class: 'dl-name', title: path }, path), el('div', { class: 'dl-bar' }, bar), meta);
        row = { element, bar, meta, pct: null, text: null };
        PROGRESS.rows.set(path, row);
      }
      const pct = Math.round(clamp(Number(entry.percent) || 0, 0, 100) * 10) / 10;
      if (row.pct !== pct) {
        row.pct = pct;
        row.bar.style.width = pct + '%';
      }
      const text = str(entry.downloaded_text) + ' · ' + str(entry.speed_text);
      if (row.text !== text) {
        row.text = text;
        row.meta.textContent = text;
      }
      if (row.element !== before) box.insertBefore(row.element, before);
      before = row.element.nextSibling;
    }
    for (const [path, row] of PROGRESS.rows) {
      if (!seen.has(path)) {
        row.element.remove();
        PROGRESS.rows.delete(path);
      }
    }
    show($('active-downloads-empty'), entries.length === 0);
  }

  // What the empty list says: how to start a check before any run, that
  // nothing downloads during one, and after one how it ended.
  function renderDownloadsEmpty() {
    let key = 'pressStartUpdate';
    if (SHELL.updateRunning) key = 'noActiveDownloads';
    else if (PROGRESS.ranOnce) key = PROGRESS.strip.pct >= 100 ? 'statusAllFilesUpToDate' : 'noActiveDownloads';
    writeText('active-downloads-empty', t(key));
  }

  // ---- details panel

  function openDetails() {
    closeOtherOverlays('details');
    const root = $('launcher-container');
    if (!root) return;
    root.classList.add('details-expanded');
    toggleClass($('details-panel-toggle'), 'panel-open', true);
    setAttr($('details-panel-toggle'), 'aria-expanded', 'true');
    applyDeferred();
    if (PROGRESS.heldList) drawActiveDownloads(PROGRESS.heldList);
    if (PROGRESS.expanded) scheduleJournalDraw();
    mirrorActivity(activityLine(true));
    v4OnOverlayChange();
  }

  function closeDetails() {
    if (!detailsOpen()) return;
    $('launcher-container').classList.remove('details-expanded');
    toggleClass($('details-panel-toggle'), 'panel-open', false);
    setAttr($('details-panel-toggle'), 'aria-expanded', 'false');
    v4OnOverlayChange();
  }

  function progressBoot() {
    PROGRESS.ranOnce = false;
    renderDownloadsEmpty();
    PROGRESS.journal = [];
    PROGRESS.seq = 0;
    PROGRESS.drawnSeq = 0;
    PROGRESS.mirrored = '';
    journalClearDrawn();
    PROGRESS.activity = { status: '', file: '' };
    renderActivity();
  }

  function progressInit() {
    registerOverlay('details', detailsOpen, closeDetails);
    on($('details-panel-toggle'), 'click', () => (detailsOpen() ? closeDetails() : openDetails()));
    on($('details-panel-close'), 'click', closeDetails);
    on($('operation-log-toggle'), 'click', () => setJournalExpanded(!PROGRESS.expanded));
    watchActivityWidth();
    setJournalExpanded(false);
  }

  textsApplied.add(progressUpdateJournalToggle);
  textsApplied.add(redrawHostTexts);
  textsApplied.add(renderDownloadsEmpty);
  busyChanged.add((running) => {
    if (running) PROGRESS.ranOnce = true;
    renderDownloadsEmpty();
  });

  return { queueHotPatch, renderActivity, journalAdd, progressBoot, progressInit };
})();
