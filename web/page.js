// The page tolp.html: opens files by button, by drop or by ?src=, passes the script options and
// the shape to its player, and forwards keys typed anywhere on the page.
const player = document.getElementById('player');
const params = new URLSearchParams(location.search);
const japanese = /^ja\b/i.test(navigator.language || '');
const say = (en, ja) => (japanese ? ja : en);

document.documentElement.lang = japanese ? 'ja' : 'en';
document.getElementById('file-label').textContent = say('Open a presentation…', 'プレゼンテーションを開く…');
document.getElementById('options-label').textContent = say('Script options', 'スクリプトのオプション');
document.getElementById('options-hint').replaceChildren(
  say('passed to the script as on the command line, for example ', 'コマンドラインと同じく台本に渡します。例: '),
  Object.assign(document.createElement('code'), { textContent: '-n -x12' }));
document.getElementById('shape-label').textContent = say('Shape', '形');
document.getElementById('shape-integer').textContent = say('Integer scale', '整数倍');
document.getElementById('drop-text').textContent = say(
  'Drop a Tolp presentation (.tlp) here, or open one with “Open a presentation…”.',
  'Tolp のプレゼンテーション (.tlp) をここへドロップするか、「プレゼンテーションを開く…」で開いてください。');
document.getElementById('drop-more').textContent = say(
  'Then press Play. Keys go to the presentation while it has the focus; Escape brings the focus back to the controls.',
  '次に「再生」を押します。フォーカスがある間、キーはプレゼンテーションに届きます。Esc でフォーカスが操作ボタンに戻ります。');
document.body.dataset.drop = say('Drop a .tlp file', '.tlp ファイルをここへ');
const status = document.getElementById('status');
const optionsField = document.getElementById('options');
const dropZone = document.getElementById('drop');
const notice = document.getElementById('notice');

for (const name of ['at', 'keys']) {
  if (params.has(name)) player.setAttribute(name, params.get(name)); // at: the stepped test mode
}
// A link to a moment: ?t=83.5 or #t=1:23.5 opens the presentation paused there.
const hashMoment = () => new URLSearchParams(location.hash.slice(1)).get('t');
const moment = hashMoment() || params.get('t');
if (moment) player.setAttribute('start', moment);
addEventListener('hashchange', () => {
  const t = TolpPlayer.parseMoment(hashMoment());
  if (Number.isFinite(t)) player.currentTime = t;
});
optionsField.value = params.get('options') || '';
player.options = optionsField.value;

let lastFile = null; // the File opened last (by button or drop), read again for new options
let lastName = '';
async function open(file) {
  // A session or a saved state goes to the presentation that is open.
  if (/\.json$/i.test(file.name)) { await player.openSession(file); return; }
  if (/\.tlpstate$/i.test(file.name)) { await player.loadState(file); return; }
  lastFile = file;
  lastName = file.name;
  player.options = optionsField.value;
  status.textContent = file.name;
  notice.hidden = true;
  await player.loadBytes(file, file.name); // judged by its size before it is read
}

document.getElementById('file').addEventListener('change', async (e) => {
  const file = e.target.files[0];
  if (file) await open(file);
});
optionsField.addEventListener('change', () => {
  if (lastFile) open(lastFile);
  else if (player.src && location.protocol !== 'file:') { player.options = optionsField.value; player.load(); }
});

document.getElementById('shape').addEventListener('change', (e) => {
  player.removeAttribute('aspect');
  player.removeAttribute('scaling');
  if (e.target.value === '4:3') player.setAttribute('aspect', '4:3');
  if (e.target.value === 'integer') player.setAttribute('scaling', 'integer');
});

// A .tlp dropped anywhere on the page replaces what plays.
addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
addEventListener('dragleave', () => document.body.classList.remove('dragging'));
addEventListener('drop', async (e) => {
  e.preventDefault();
  document.body.classList.remove('dragging');
  const file = e.dataTransfer && e.dataTransfer.files[0];
  if (file) await open(file);
});

// Keys typed anywhere on the page reach the player, as if it had the focus; Tab and Escape stay
// the page's (they move the focus), and keys on the page's own controls work those.
const forwarded = (e) => !(e.target === player || e.key === 'Tab' || e.key === 'Escape' ||
  e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement ||
  e.target instanceof HTMLButtonElement || e.target instanceof HTMLLabelElement);
addEventListener('keydown', (e) => { if (forwarded(e)) player._onKey(e, true); });
addEventListener('keyup', (e) => { if (forwarded(e)) player._onKey(e, false); });

// The name however the file came (button, drop, ?src=), as the element loaded it.
player.addEventListener('loaded', (e) => {
  lastName = e.detail.name;
  status.textContent = lastName;
  dropZone.hidden = true;
});
player.addEventListener('error', (e) => { status.textContent = e.detail.reason; });
player.addEventListener('refused', (e) => { status.textContent = e.detail.reason; });
player.addEventListener('halted', () => { status.textContent = lastName + ' — ' + say('ended', '終了'); });

// Installed as an app, the page is what a double-clicked presentation opens: the system hands
// the file over through the launch queue.
if ('launchQueue' in window) {
  window.launchQueue.setConsumer(async (launch) => {
    const handle = launch.files && launch.files[0];
    if (handle) await open(await handle.getFile());
  });
}

if (params.has('src')) {
  const src = params.get('src');
  if (location.protocol === 'file:') {
    // A page opened from disk may not fetch, not even the files beside it.
    status.textContent = src;
    notice.textContent = say(
      `This page was opened from a file (file://), and browsers do not let such a page fetch “${src}”. ` +
      'Open the presentation with “Open a presentation…” or drop it here; or serve this folder with any web ' +
      `server (for example python3 -m http.server) and open tolp.html?src=${src} from there.`,
      `このページはファイル (file://) から開かれたため、ブラウザーは「${src}」の読み込みを許しません。` +
      '「プレゼンテーションを開く…」で開くかここへドロップするか、このフォルダーを Web サーバー (例: python3 -m http.server) ' +
      `で公開して tolp.html?src=${src} を開いてください。`);
    notice.hidden = false;
  } else {
    player.src = src; // fetched under the browser's rules
    player.load();
  }
}
