// The page tolp.html: opens files by button, by drop or by ?src=, passes the script options and
// the shape to its player, and forwards keys typed anywhere on the page.
const player = document.getElementById('player');
const params = new URLSearchParams(location.search);
const japanese = /^ja\b/i.test(navigator.language || '');
const say = (en, ja) => (japanese ? ja : en);

document.documentElement.lang = japanese ? 'ja' : 'en';
document.getElementById('options-label').textContent = say('Options', 'オプション');
document.getElementById('shape-label').textContent = say('Shape', '形');
document.getElementById('shape-integer').textContent = say('Integer scale', '整数倍');
document.body.dataset.drop = say('Drop a .tlp file', '.tlp ファイルをここへ');
const status = document.getElementById('status');
const optionsField = document.getElementById('options');

for (const name of ['at', 'keys']) {
  if (params.has(name)) player.setAttribute(name, params.get(name)); // the stepped test mode
}
optionsField.value = params.get('options') || '';
player.options = optionsField.value;

let lastFile = null; // the File opened last (by button or drop), read again for new options
let lastName = '';
async function open(file) {
  lastFile = file;
  lastName = file.name;
  player.options = optionsField.value;
  status.textContent = file.name;
  await player.loadBytes(file, file.name); // judged by its size before it is read
}

document.getElementById('file').addEventListener('change', async (e) => {
  const file = e.target.files[0];
  if (file) await open(file);
});
optionsField.addEventListener('change', () => {
  if (lastFile) open(lastFile);
  else if (player.src) { player.options = optionsField.value; player.load(); }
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

// Keys typed anywhere on the page reach the player, as if it had the focus.
addEventListener('keydown', (e) => {
  if (e.target === player || e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
  player._onKey(e, true);
});
addEventListener('keyup', (e) => {
  if (e.target === player || e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
  player._onKey(e, false);
});

// The name however the file came (button, drop, ?src=), as the element loaded it.
player.addEventListener('loaded', (e) => { lastName = e.detail.name; status.textContent = lastName; });
player.addEventListener('error', (e) => { status.textContent = e.detail.reason; });
player.addEventListener('halted', () => { status.textContent = lastName + ' — ' + say('ended', '終了'); });

if (params.has('src')) {
  player.src = params.get('src'); // fetched under the browser's rules
  player.load();
}
