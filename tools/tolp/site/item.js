// A presentation's page of a site made by `tolp site`: the link to a moment (#t=1:23.5 or
// #t=83.5) opens the player there; a presentation that flashes waits behind its warning until
// the reader chooses to show it.
(function () {
  'use strict';
  const player = document.getElementById('player');
  const stage = document.querySelector('.stage');
  const moment = document.querySelector('.moment');

  function clock(seconds) {
    const tenths = Math.floor(seconds * 10 + 1e-6);
    const s = Math.floor(tenths / 10) % 60;
    return Math.floor(tenths / 600) + ':' + String(s).padStart(2, '0') + '.' + (tenths % 10);
  }

  /** Seconds of "83.5", "1:23.5" or "1:02:03"; NaN for anything else. */
  function parseTime(text) {
    if (!/^\d+(:\d{1,2})*(\.\d+)?$/.test(text)) return NaN;
    return text.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);
  }

  function applyHash() {
    const m = /(?:^#|&)t=([^&]+)/.exec(location.hash);
    const t = m ? parseTime(decodeURIComponent(m[1])) : NaN;
    if (player && Number.isFinite(t)) player.setAttribute('start', String(t));
  }
  applyHash();
  window.addEventListener('hashchange', applyHash);

  // The link follows the moment the player shows once it has started.
  if (moment && player) {
    const update = () => {
      const t = player.currentTime;
      if (!(t > 0)) return;
      moment.href = '#t=' + t.toFixed(2);
      moment.textContent = 'Link to the moment shown (' + clock(t) + ')';
    };
    for (const e of ['pointerenter', 'focus', 'pointerdown']) moment.addEventListener(e, update);
    player.addEventListener('pause', update);
  }

  // Flashing: nothing is read and nothing starts until the reader asks for it.
  const show = document.querySelector('.show-anyway');
  if (show && player && stage) {
    player.inert = true;
    show.addEventListener('click', () => {
      stage.removeAttribute('data-flashing');
      player.inert = false;
      player.setAttribute('bytes-src', player.getAttribute('data-bytes-src'));
      player.focus();
      player.play();
    });
  }
})();
