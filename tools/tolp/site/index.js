// The index of a site made by `tolp site`: a grid of every presentation, drawn only where it
// shows. The items come in pieces (index/ORDER-NNNN.js, plain scripts, since a page opened from
// disk cannot fetch), one set of pieces per order; a piece is read when its rows come into
// view. A search or the filter reads every piece of the order in the background.
(function () {
  'use strict';
  const kGap = 12;
  const kMinCard = 176; // px: the narrowest card
  const kTextHeight = 52; // px: a card's name and line below its picture
  const kLoadingAtOnce = 4;

  const grid = document.getElementById('grid');
  const status = document.getElementById('status');
  const search = document.getElementById('search');
  const sort = document.getElementById('sort');
  const direction = document.getElementById('direction');
  const flagged = document.getElementById('flagged');

  let meta = null;
  const pieces = {}; // order -> [records of piece k]
  const loading = new Set(); // "order/k" being read
  const queue = []; // [order, k] waiting to be read
  const state = { order: 'name', descending: false, query: '', flagged: false };
  let view = null; // null: the whole order; else the records that match, in order
  let layout = { columns: 1, width: 0, height: 0, row: 0, top: 0 };
  const cards = new Map(); // position -> card element
  const spare = [];
  let drawRequest = 0;

  function clock(seconds) {
    if (!(seconds >= 0)) return '\u2014';
    const tenths = Math.floor(seconds * 10 + 1e-6);
    const s = Math.floor(tenths / 10) % 60;
    return Math.floor(tenths / 600) + ':' + String(s).padStart(2, '0') + '.' + (tenths % 10);
  }

  function pieceCount() { return Math.ceil(meta.count / meta.piece); }

  function read(order, k) {
    const key = order + '/' + k;
    if ((pieces[order] && pieces[order][k]) || loading.has(key)) return;
    if (loading.size >= kLoadingAtOnce) {
      if (!queue.some(([o, n]) => o === order && n === k)) queue.push([order, k]);
      return;
    }
    loading.add(key);
    const script = document.createElement('script');
    script.src = 'index/' + order + '-' + String(k).padStart(4, '0') + '.js';
    script.onload = script.onerror = () => {
      script.remove();
      loading.delete(key);
      while (queue.length && loading.size < kLoadingAtOnce) read(...queue.shift());
    };
    document.head.appendChild(script);
  }

  function filtering() { return state.query !== '' || state.flagged; }

  function matches(r) {
    if (state.flagged && !(r[5] & 1)) return false;
    if (!state.query) return true;
    if (r.lower === undefined) r.lower = r[1].toLowerCase();
    return r.lower.includes(state.query);
  }

  // The records that match, once every piece of the order is read (read here as needed).
  function rebuildView() {
    if (!filtering()) { view = null; return; }
    const list = pieces[state.order] || [];
    let have = 0;
    const found = [];
    for (let k = 0; k < pieceCount(); ++k) {
      if (!list[k]) { read(state.order, k); continue; }
      ++have;
      for (const r of list[k]) if (matches(r)) found.push(r);
    }
    if (state.descending) found.reverse();
    view = found;
    view.complete = have === pieceCount();
  }

  function total() { return view ? view.length : meta.count; }

  function recordAt(p) {
    if (view) return view[p];
    const q = state.descending ? meta.count - 1 - p : p;
    const k = Math.floor(q / meta.piece);
    const list = pieces[state.order];
    if (!list || !list[k]) { read(state.order, k); return null; }
    return list[k][q % meta.piece];
  }

  function measure() {
    const width = grid.clientWidth || document.documentElement.clientWidth - 32;
    const columns = Math.max(1, Math.floor((width + kGap) / (kMinCard + kGap)));
    const card = (width - kGap * (columns - 1)) / columns;
    const height = Math.round(card * 5 / 8 + kTextHeight);
    layout = { columns, width: card, height, row: height + kGap, top: grid.getBoundingClientRect().top + window.scrollY };
    const rows = Math.ceil(total() / columns);
    grid.style.height = Math.max(0, rows * layout.row - kGap) + 'px';
  }

  function makeCard() {
    const a = document.createElement('a');
    a.className = 'card';
    const img = document.createElement('img');
    img.alt = '';
    img.decoding = 'async';
    img.width = 192;
    img.height = 120;
    const name = document.createElement('span');
    name.className = 'name';
    const line = document.createElement('span');
    line.className = 'meta';
    const time = document.createElement('span');
    const badge = document.createElement('span');
    badge.className = 'badge';
    line.append(time, badge);
    a.append(img, name, line);
    grid.appendChild(a);
    return a;
  }

  // A text that is already there is not set again (setting it replaces its node, which is then
  // laid out and shaped anew).
  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function fill(card, r, p, pictures) {
    const x = (p % layout.columns) * (layout.width + kGap);
    const y = Math.floor(p / layout.columns) * layout.row;
    // A card's size changes only with the layout, its place with every item: a new place is a
    // transform alone (no layout), a new size the card's own layout (it is contained).
    const size = layout.width + ',' + layout.height;
    if (card.size !== size) {
      card.size = size;
      card.style.width = layout.width + 'px';
      card.style.height = layout.height + 'px';
    }
    const place = x + ',' + y;
    if (card.place !== place) {
      card.place = place;
      card.style.transform = 'translate(' + x + 'px,' + y + 'px)';
    }
    const img = card.firstChild;
    const name = img.nextSibling;
    const [time, badge] = name.nextSibling.childNodes;
    const slug = r ? r[0] : '';
    if (card.slug !== slug) {
      card.slug = slug;
      card.picture = '';
      img.removeAttribute('src');
      delete img.dataset.still;
      if (!r) {
        card.removeAttribute('href');
        setText(name, '\u00a0');
        setText(time, '');
        setText(badge, '');
        return;
      }
      card.href = 'items/' + slug + '.html';
      // No animation of a presentation that flashes: its picture stays still until its page.
      img.dataset.preview = r[5] & 6 ? '' : 'items/' + slug + '/preview.gif';
      setText(name, r[1]); // text, never markup: names come from the files
      card.title = r[1];
      setText(time, r[5] & 4 ? '' : clock(r[2]));
      const kind = r[5] & 4 ? 'badge bad' : 'badge';
      if (badge.className !== kind) badge.className = kind;
      setText(badge, r[5] & 4 ? 'does not load' : r[5] & 2 ? '\u26a0 flashes' : r[5] & 1 ? '\u26a0 warnings' : '');
    }
    // The thumbnail once the grid moves slowly enough to look at it.
    if (r && pictures && card.picture !== slug && !(r[5] & 4)) {
      card.picture = slug;
      img.src = 'items/' + slug + '/thumb.png';
    }
  }

  // While the grid moves by more than a quarter screen a frame, the cards show names only: loading and
  // decoding thumbnails that are gone by the next frame would cost frames; beyond a screen a
  // frame, not even names.
  let lastDrawY = 0;
  let settleTimer = 0;
  function draw() {
    drawRequest = 0;
    if (!meta) return;
    const moved = Math.abs(window.scrollY - lastDrawY);
    const fast = moved > window.innerHeight / 4;
    // More than a screen a frame: every card shows a new item each frame, gone by the next
    // (nobody reads it), so the cards stay blank until the grid settles: their texts would be
    // laid out and shaped anew every frame for nothing.
    const flying = moved > window.innerHeight;
    lastDrawY = window.scrollY;
    if (fast) {
      clearTimeout(settleTimer);
      settleTimer = setTimeout(redraw, 100);
    }
    const count = total();
    const viewTop = window.scrollY - layout.top;
    const first = Math.max(0, Math.floor(viewTop / layout.row) - 1) * layout.columns;
    const last = Math.min(count, (Math.ceil((viewTop + window.innerHeight) / layout.row) + 1) * layout.columns);
    // A card that leaves the view is used again for another item, unless it has the focus
    // (it stays where it is, so that the focus never moves to another item). A card used again
    // stays shown; only those left over are hidden.
    const focused = document.activeElement;
    const leaving = [];
    for (const [p, card] of cards) {
      if ((p < first || p >= last) && card !== focused) { cards.delete(p); leaving.push(card); }
    }
    for (let p = first; p < last; ++p) {
      let card = cards.get(p);
      if (!card) {
        card = leaving.pop() || spare.pop() || makeCard();
        if (card.hidden) card.hidden = false;
        cards.set(p, card);
      }
      fill(card, flying ? null : recordAt(p), p, !fast);
    }
    for (const card of leaving) { card.hidden = true; spare.push(card); }
    // The cards in the document in the order of their items, so that Tab goes from one to the
    // next (cards used again move; the focused one never does). Moving a card rebuilds it, so
    // while the grid moves fast (every card a new item each frame) the order waits for the
    // grid to settle: nobody tabs through a grid flying past.
    if (!fast) {
      let before = null;
      for (let p = first; p < last; ++p) {
        const card = cards.get(p);
        if (before && card !== focused && before.compareDocumentPosition(card) & Node.DOCUMENT_POSITION_PRECEDING) {
          before.after(card);
        }
        before = card;
      }
    }
    if (view) {
      setText(status, (view.complete ? '' : 'Searching\u2026 ') + view.length.toLocaleString('en') +
        (view.length === 1 ? ' presentation matches' : ' presentations match'));
    } else {
      setText(status, '');
    }
  }

  function redraw() { if (!drawRequest) drawRequest = requestAnimationFrame(draw); }

  // The view in the address (#sort=duration&desc=1&q=moon&warnings=1), so that a link or the
  // way back from an item's page shows the same.
  function readAddress() {
    const a = new URLSearchParams(location.hash.slice(1));
    if ([...sort.options].some((o) => o.value === a.get('sort'))) sort.value = a.get('sort');
    state.descending = a.get('desc') === '1';
    search.value = a.get('q') || '';
    flagged.checked = a.get('warnings') === '1';
  }

  function writeAddress() {
    const a = new URLSearchParams();
    if (state.order !== 'name') a.set('sort', state.order);
    if (state.descending) a.set('desc', '1');
    if (search.value.trim()) a.set('q', search.value.trim());
    if (state.flagged) a.set('warnings', '1');
    const hash = a.toString() ? '#' + a.toString() : '';
    if (hash !== location.hash) history.replaceState(null, '', hash || location.pathname + location.search);
  }

  function changed() {
    state.query = search.value.trim().toLowerCase();
    state.order = sort.value;
    state.flagged = flagged.checked;
    writeAddress();
    direction.textContent = state.descending ? '\u2193' : '\u2191';
    direction.setAttribute('aria-label', 'Order: ' + (state.descending ? 'descending' : 'ascending'));
    for (const card of cards.values()) card.slug = '\u0000';
    rebuildView();
    measure();
    redraw();
  }

  window.tolpIndex = {
    meta(m) {
      meta = m;
      readAddress();
      search.addEventListener('input', changed);
      sort.addEventListener('change', () => { window.scrollTo(0, 0); changed(); });
      flagged.addEventListener('change', changed);
      direction.addEventListener('click', () => { state.descending = !state.descending; changed(); });
      window.addEventListener('scroll', redraw, { passive: true });
      window.addEventListener('resize', () => { measure(); for (const c of cards.values()) c.slug = '\u0000'; redraw(); });
      // A still picture; the short animation while the pointer is on it.
      grid.addEventListener('mouseover', (e) => {
        const img = e.target.closest && e.target.closest('.card') && e.target.closest('.card').firstChild;
        if (img && img.dataset.preview && !img.dataset.still) { img.dataset.still = img.src; img.src = img.dataset.preview; }
      });
      grid.addEventListener('mouseout', (e) => {
        const img = e.target.closest && e.target.closest('.card') && e.target.closest('.card').firstChild;
        if (img && img.dataset.still) { img.src = img.dataset.still; delete img.dataset.still; }
      });
      changed();
    },
    piece(order, k, records) {
      if (!pieces[order]) pieces[order] = [];
      pieces[order][k] = records;
      if (order === state.order) {
        if (filtering()) { rebuildView(); measure(); }
        redraw();
      }
    },
  };
})();
