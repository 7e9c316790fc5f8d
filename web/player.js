// The <tolp-player> element: one stepped playback per element, in a dedicated Worker of its own
// (web/worker.js), driven by the page's animation frames on the audio clock, drawn to a canvas
// and heard through one shared AudioWorklet context.
/* global kTolpWorkerSource */

const kRate = 44100;
const kWidth = 640;
const kHeight = 400;
const kLeadSeconds = 0.1; // sound mixed ahead of what has been heard: the audio buffer
const kStillMillis = 500; // a picture unchanged this long: the player ticks on a timer
const kIdleTickMillis = 40; // the timer's period, well inside the audio buffer
const kQuietTickMillis = 100; // the period while, besides, nothing sounds: one audio buffer
const kDozeSlackMillis = 4; // a sleep until the run's next change ends this much after it

const japanese = typeof navigator !== 'undefined' && /^ja\b/i.test(navigator.language || '');
const kTexts = {
  play: ['Play', '再生'],
  pause: ['Pause', '一時停止'],
  resume: ['Resume', '再開'],
  restart: ['Restart', '最初から'],
  mute: ['Mute', '消音'],
  unmute: ['Sound on', '音を出す'],
  volume: ['Volume', '音量'],
  fullscreen: ['Full screen', '全画面'],
  screenshot: ['Screenshot', '画面保存'],
  loading: ['Loading…', '読み込み中…'],
  cannotFetch: ['Cannot fetch', '取得できません'],
  halted: ['Ended', '終了'],
  presentation: ['Tolp presentation', 'Tolp プレゼンテーション'],
  stateIdle: ['not loaded yet', '未読み込み'],
  stateLoading: ['loading', '読み込み中'],
  stateReady: ['ready to play', '再生できます'],
  statePlaying: ['playing', '再生中'],
  statePaused: ['paused', '一時停止中'],
  stateEnded: ['ended', '終了'],
  stateError: ['could not be loaded', '読み込めません'],
  keys: ['Keys', 'キー'],
  controls: ['Player controls', '操作'],
  fileFetch: ['A page opened from a file (file://) may not fetch ', 'ファイルから開いたページ (file://) は読み込めません: '],
  fileFetchHelp: ['; open the file with the page\'s button or by dropping it, or serve the folder from a web server.',
    '。ボタンかドロップで開くか、フォルダーを Web サーバーで公開してください。'],
  seek: ['Seek', 'シーク'],
  previousChange: ['Previous picture change', '前の画面の変化'],
  nextChange: ['Next picture change', '次の画面の変化'],
  resumeAt: ['Resume at ', '続きから再生: '],
  menu: ['Menu', 'メニュー'],
  saveSession: ['Save session...', 'セッションを保存...'],
  openSession: ['Open session...', 'セッションを開く...'],
  saveState: ['Save state...', '状態を保存...'],
  loadState: ['Load state...', '状態を読み込む...'],
  keyRefused: ['key refused: ', 'キーを受け付けません: '],
  openFirst: ['Open the presentation first', '先にプレゼンテーションを開いてください'],
  sessionOf: [': this session is of ', ': このセッションの対象は '],
  stateOf: [': this state is of ', ': この状態の対象は '],
};
function text(name) {
  const t = kTexts[name];
  return t ? t[japanese ? 1 : 0] : name;
}

// ---- Sound: one AudioContext for the page, one worklet node per player.

const kWorklet = `
class TolpFeed extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = []; this.head = 0; this.buffered = 0;
    this.priming = true; this.running = false; this.underruns = 0; this.played = 0;
    this.prime = ${Math.round(kLeadSeconds * kRate)};
    this.port.onmessage = (e) => {
      const m = e.data;
      if (m.reset) { this.queue = []; this.head = 0; this.buffered = 0; this.priming = true; }
      if (m.samples) { this.queue.push(m.samples); this.buffered += m.samples.length; }
      if (m.running !== undefined) { this.running = m.running; if (!m.running) this.priming = true; }
    };
    this.tick = 0;
  }
  process(inputs, outputs) {
    const out = outputs[0][0];
    if (this.priming && this.buffered >= this.prime) this.priming = false;
    let i = 0;
    if (this.running && !this.priming) {
      while (i < out.length && this.queue.length) {
        const chunk = this.queue[0];
        const n = Math.min(out.length - i, chunk.length - this.head);
        out.set(chunk.subarray(this.head, this.head + n), i);
        i += n; this.head += n; this.buffered -= n; this.played += n;
        if (this.head === chunk.length) { this.queue.shift(); this.head = 0; }
      }
      if (i < out.length) {
        this.underruns++; this.priming = true;
        this.port.postMessage({ underruns: this.underruns, played: this.played, buffered: this.buffered });
      }
    }
    out.fill(0, i);
    if (++this.tick % 64 === 0) this.port.postMessage({ underruns: this.underruns, played: this.played, buffered: this.buffered });
    return true;
  }
}
registerProcessor('tolp-feed', TolpFeed);
`;

let sharedContext = null;
let workletLoaded = null;

/** The page's one AudioContext (44,100 Hz; the browser resamples to its device). */
function audioContext() {
  if (!sharedContext) {
    const Context = globalThis.AudioContext || globalThis.webkitAudioContext;
    if (!Context) return null;
    sharedContext = new Context({ sampleRate: kRate, latencyHint: 'interactive' });
    // A context unlocked by a gesture: the players that started silent move to its clock.
    sharedContext.addEventListener('statechange', () => {
      if (sharedContext.state === 'running' && asleepSince < 0) {
        for (const player of document.querySelectorAll('tolp-player')) player._soundUnlocked && player._soundUnlocked();
      }
    });
    // A data: URL, so that the worklet loads from a page opened from disk as well.
    const url = 'data:text/javascript;base64,' + btoa(kWorklet);
    workletLoaded = sharedContext.audioWorklet.addModule(url).then(() => true, () => false);
  }
  return sharedContext;
}

/** Resumes the page's audio context; called from a gesture, it unlocks the sound of every player. */
function unlockSound() {
  const context = audioContext();
  if (!context || asleepSince >= 0) return;
  if (context.state !== 'running') context.resume().then(scheduleSleepCheck, () => {});
  else scheduleSleepCheck();
}

// ---- The sound clock, and the context asleep while nothing sounds.
//
// Once no player has sounded for a second (silence, muted, paused, halted), the context is
// suspended, which stops the audio thread's work and the audio service's; the first sound of
// any player resumes it at once. The sound clock runs on meanwhile: the context's time plus the
// time it stood, counted on the page's clock while it stands.

const kSleepAfterMillis = 1000;
let asleepSince = -1; // performance.now() when the context was put to sleep; -1 while awake
let frozenSeconds = 0; // the context's time when it went to sleep
let clockOffset = 0; // seconds the context stood asleep, added to its time
let lastClock = 0;
let soundUntil = 0; // performance.now() until which some player's sound plays
let sleepCheck = 0;

/** Seconds on the page's sound clock: continuous whether the context runs or sleeps. */
function soundClock() {
  let t;
  if (asleepSince >= 0) t = frozenSeconds + clockOffset + (performance.now() - asleepSince) / 1000;
  else t = sharedContext.currentTime + clockOffset;
  lastClock = Math.max(lastClock, t);
  return lastClock;
}

/** True while the context sleeps or is waking. */
function soundAsleep() { return asleepSince >= 0; }

/** A player has sound to play for `seconds` from now. */
function noteSound(seconds) {
  soundUntil = Math.max(soundUntil, performance.now() + seconds * 1000);
  scheduleSleepCheck();
}

/** Wakes the context for a sound (no gesture needed once the page has had one). */
function wakeSound() {
  if (asleepSince < 0 || !sharedContext) return;
  const context = sharedContext;
  const since = asleepSince;
  context.resume().then(() => {
    if (asleepSince !== since) return;
    clockOffset = frozenSeconds + clockOffset + (performance.now() - asleepSince) / 1000 - context.currentTime;
    asleepSince = -1;
    scheduleSleepCheck();
  }, () => {});
}

function scheduleSleepCheck() {
  if (sleepCheck || !sharedContext) return;
  const wait = Math.max(50, soundUntil + kSleepAfterMillis - performance.now());
  sleepCheck = setTimeout(() => {
    sleepCheck = 0;
    if (!sharedContext || asleepSince >= 0 || sharedContext.state !== 'running') return;
    if (performance.now() < soundUntil + kSleepAfterMillis) { scheduleSleepCheck(); return; }
    frozenSeconds = sharedContext.currentTime;
    asleepSince = performance.now();
    sharedContext.suspend().catch(() => {});
  }, wait);
}

// ---- Beeps, with the desktop player's tone: a square wave of the pitch and length asked.

const kToneAmplitude = 6000 / 32768;
const kLoadFailedBeep = [1440, 100]; // as the desktop player beeps for a file it cannot load
const kEngineBeep = [720, 100]; // the engine's own beep (a run that could not be stopped)

/** The samples of a beep at 44,100 Hz: the sign changes every half period. */
function toneSamples(frequencyHz, durationMs) {
  const count = Math.floor((kRate * durationMs) / 1000);
  const samples = new Float32Array(count);
  for (let i = 0; i < count; ++i) {
    samples[i] = Math.floor((i * frequencyHz * 2) / kRate) % 2 === 0 ? kToneAmplitude : -kToneAmplitude;
  }
  return samples;
}

/** True when a block of samples holds anything but silence. */
function audible(samples) {
  for (let i = 0; i < samples.length; ++i) if (samples[i] !== 0) return true;
  return false;
}

let gestureListening = false;

/** One gesture anywhere on the page (a click, a touch, a key) unlocks the sound of all its players. */
function listenForGesture() {
  if (gestureListening || typeof document === 'undefined') return;
  gestureListening = true;
  const kinds = ['pointerdown', 'pointerup', 'keydown', 'click', 'touchend'];
  const onGesture = () => {
    unlockSound();
    if (sharedContext && sharedContext.state === 'running') {
      for (const kind of kinds) document.removeEventListener(kind, onGesture, true);
    }
  };
  for (const kind of kinds) document.addEventListener(kind, onGesture, { capture: true, passive: true });
}

/** True when the reader asked for less motion: nothing then starts without a click. */
function reducedMotion() {
  return !!(globalThis.matchMedia && matchMedia('(prefers-reduced-motion: reduce)').matches);
}

// ---- Bytes given by the page.

/** The largest presentation the player takes (as the desktop player and the tool). */
const kMaxPresentationBytes = 268435456;

function tooLargeReason(size, exact = true) {
  return 'not a presentation: the file has ' + (exact ? '' : 'more than ') + size +
    ' bytes; a presentation has at most ' + kMaxPresentationBytes;
}

/** The bytes of a base64 text (white space ignored), refused by its length before decoding. */
function decodeBase64(textValue) {
  const clean = textValue.replace(/\s+/g, '');
  const size = Math.floor(clean.length / 4) * 3 - (clean.endsWith('==') ? 2 : clean.endsWith('=') ? 1 : 0);
  if (size > kMaxPresentationBytes) throw new Error(tooLargeReason(size));
  let binary;
  try {
    binary = atob(clean);
  } catch {
    throw new Error('not a presentation: the bytes given are not base64');
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The bytes a plain script file gives by calling TolpPlayer.provideBytes(BASE64): the script is
 * added to the page once and its call matched by the script's own address. */
const scriptBytes = new Map(); // absolute address -> { promise, resolve }
function bytesFromScript(address) {
  const href = new URL(address, document.baseURI).href;
  let entry = scriptBytes.get(href);
  if (!entry) {
    entry = {};
    entry.promise = new Promise((resolve, reject) => { entry.resolve = resolve; entry.reject = reject; });
    scriptBytes.set(href, entry);
    const script = document.createElement('script');
    script.src = href;
    script.onerror = () => { scriptBytes.delete(href); entry.reject(new Error(text('cannotFetch') + ' ' + address)); };
    script.onload = () => {
      script.remove();
      if (!entry.given) { scriptBytes.delete(href); entry.reject(new Error('not a presentation: ' + address + ' gave no bytes')); }
    };
    document.head.appendChild(script);
  }
  return entry.promise;
}

function provideBytes(...args) {
  const data = args[args.length - 1];
  const current = document.currentScript;
  const entry = current && scriptBytes.get(current.src);
  if (!entry || typeof data !== 'string') return;
  entry.given = true;
  entry.resolve(data);
}

class TooLarge extends Error {}

/** A response's body, refused by its declared length before reading, else as soon as it runs
 * past the largest presentation (a server may send no length, or a wrong one). */
async function readLimited(response) {
  const declared = Number(response.headers.get('content-length'));
  const encoded = (response.headers.get('content-encoding') || 'identity') !== 'identity';
  if (!encoded && declared > kMaxPresentationBytes) {
    response.body && response.body.cancel().catch(() => {});
    throw new TooLarge(tooLargeReason(declared));
  }
  if (!response.body) return response.arrayBuffer();
  const reader = response.body.getReader();
  const chunks = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > kMaxPresentationBytes) {
      reader.cancel().catch(() => {});
      throw new TooLarge(tooLargeReason(kMaxPresentationBytes, false));
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) { bytes.set(chunk, at); at += chunk.byteLength; }
  return bytes.buffer;
}

/** The file's name from the last part of a URL's path, decoded where it decodes (a stray % is
 * kept as it is). */
function nameFromUrl(url, base) {
  let path;
  try {
    path = new URL(url, base).pathname;
  } catch {
    path = String(url).split(/[?#]/)[0];
  }
  const last = path.split('/').filter(Boolean).pop() || '';
  try {
    return decodeURIComponent(last);
  } catch {
    return last;
  }
}

// ---- The Worker of each element.

let workerUrl = null;

/** A new Worker running web/worker.js on its own module instance. Its code comes inline, as a
 * blob: URL, so that a page opened from disk starts it as well as a page served. */
function startWorker() {
  if (!workerUrl) workerUrl = URL.createObjectURL(new Blob([kTolpWorkerSource], { type: 'text/javascript' }));
  return new Worker(workerUrl, { name: 'tolp-player' });
}

// ---- Keys, as the desktop player maps them (the Worker maps the names to the player's keys).

/** The key name of a keyboard event (space, enter, tab, f1-f10, a-z, 0-9), or ''. */
function eventKeyName(e) {
  if (e.key === ' ' || e.code === 'Space') return 'space';
  if (e.key === 'Enter') return 'enter';
  if (e.key === 'Tab') return 'tab';
  if (/^F([1-9]|10)$/.test(e.key)) return e.key.toLowerCase();
  if (/^Key[A-Z]$/.test(e.code)) return e.code.slice(3).toLowerCase();
  if (/^Digit[0-9]$/.test(e.code)) return e.code.slice(5);
  if (/^[a-zA-Z0-9]$/.test(e.key)) return e.key.toLowerCase();
  return '';
}

/** The key presses of a list "T:KEY[:HOLD],..." (commas or spaces between them), each as
 * written: the module reads them with `tolp render --key`'s grammar, and says which it refuses. */
function splitKeys(textValue) {
  return String(textValue || '').split(/[,\s]+/).filter((part) => part.length > 0);
}

/** "T:KEY:HOLD" of a logged key (times in microseconds). */
function keyText(k) {
  return `${microsText(k.atUs)}:${k.name}:${microsText(Math.max(1, k.holdUs))}`;
}

/** Microseconds as seconds, exact to the microsecond and without trailing zeros. */
function microsText(us) {
  const whole = Math.floor(us / 1e6);
  const fraction = String(Math.round(us - whole * 1e6)).padStart(6, '0').replace(/0+$/, '');
  return fraction ? `${whole}.${fraction}` : String(whole);
}

// ---- Times: m:ss.d on the bar, words for the slider, moments in links.

/** Seconds as m:ss.d (tenths cut, not rounded: the shown tenth has begun). */
function formatTime(seconds) {
  const tenths = Math.max(0, Math.floor(seconds * 10 + 1e-6));
  const m = Math.floor(tenths / 600);
  const s = Math.floor((tenths % 600) / 10);
  return `${m}:${String(s).padStart(2, '0')}.${tenths % 10}`;
}

/** Seconds as m:ss (the resume offer). */
function formatShortTime(seconds) {
  const whole = Math.max(0, Math.floor(seconds + 1e-6));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** Seconds in words, for assistive technology: "1 minute 23 seconds". */
function spokenTime(seconds) {
  const whole = Math.max(0, Math.floor(seconds + 1e-6));
  const m = Math.floor(whole / 60);
  const s = whole % 60;
  if (japanese) return (m ? `${m}分` : '') + `${s}秒`;
  const part = (n, unit) => `${n} ${unit}${n === 1 ? '' : 's'}`;
  return m ? (s ? `${part(m, 'minute')} ${part(s, 'second')}` : part(m, 'minute')) : part(s, 'second');
}

/** The slider's text value: "1 minute 23 seconds of 3 minutes 5 seconds". */
function spokenPosition(seconds, length) {
  return japanese ? `${spokenTime(length)}中 ${spokenTime(seconds)}` : `${spokenTime(seconds)} of ${spokenTime(length)}`;
}

/** A moment as links and the `start` attribute write it: seconds ("83.5"), m:ss(.d) ("1:23.5")
 * or h:mm:ss(.d); NaN for anything else. */
function parseMoment(textValue) {
  const t = String(textValue == null ? '' : textValue).trim();
  if (!/^\d+(\.\d+)?$|^\d+:[0-5]?\d(\.\d+)?$|^\d+:[0-5]?\d:[0-5]?\d(\.\d+)?$/.test(t)) return NaN;
  return t.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);
}

// ---- Where each presentation was left: the resume store in localStorage.
//
// One list of the 20 files opened last, newest first, each by its SHA-256: the position, the key
// log and the options, and, under a key of its own, the saved state at that position when one was
// taken there (a pause, the page hidden). A page without storage (a sandbox, storage switched off)
// simply remembers nothing.

const kResumeKey = 'tolp.resume';
const kResumeStatePrefix = 'tolp.resume.state.';
const kResumeFiles = 20;
const kResumeLeastUs = 1e6; // positions closer to the start are not offered

function storage() {
  try { return globalThis.localStorage || null; } catch { return null; }
}

function readResumeList() {
  const store = storage();
  try {
    const list = JSON.parse((store && store.getItem(kResumeKey)) || '[]');
    return Array.isArray(list) ? list.filter((e) => e && typeof e.sha256 === 'string' && Number.isFinite(e.atUs)) : [];
  } catch {
    return [];
  }
}

/** Where the file of `sha256` was left, or null. */
function resumeEntry(sha256) {
  return readResumeList().find((e) => e.sha256 === sha256) || null;
}

/** The saved state kept with an entry (base64), or ''. */
function resumeState(sha256) {
  const store = storage();
  try { return (store && store.getItem(kResumeStatePrefix + sha256)) || ''; } catch { return ''; }
}

/** Keeps `entry` first in the list (at most 20 files; the states of those dropped go with them).
 * `state` (base64) replaces the entry's state, null removes it, undefined keeps it. */
function rememberPosition(entry, state) {
  const store = storage();
  if (!store) return;
  const list = [entry, ...readResumeList().filter((e) => e.sha256 !== entry.sha256)];
  const dropped = list.splice(kResumeFiles);
  try {
    for (const e of dropped) store.removeItem(kResumeStatePrefix + e.sha256);
    if (state === null) store.removeItem(kResumeStatePrefix + entry.sha256);
    store.setItem(kResumeKey, JSON.stringify(list));
  } catch {
    return;
  }
  if (!state) return;
  // A state that does not fit: the older files' states make room, else the position alone stays.
  for (let i = list.length - 1; i >= 0; --i) {
    try {
      store.setItem(kResumeStatePrefix + entry.sha256, state);
      return;
    } catch {
      if (i > 0) store.removeItem(kResumeStatePrefix + list[i].sha256);
    }
  }
}

function forgetPosition(sha256) {
  const store = storage();
  if (!store) return;
  try {
    store.removeItem(kResumeStatePrefix + sha256);
    store.setItem(kResumeKey, JSON.stringify(readResumeList().filter((e) => e.sha256 !== sha256)));
  } catch { /* nothing remembered */ }
}

function toBase64(buffer) {
  const bytes = new Uint8Array(buffer);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function fromBase64(textValue) {
  const binary = atob(textValue);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Offers `data` as a download named `name`. */
function download(data, name, type) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(data instanceof Blob ? data : new Blob([data], { type }));
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

// ---- The element.

const kStyle = `
:host { display: inline-block; position: relative; width: 640px; background: #000; color: #eee;
  font: 14px system-ui, sans-serif; contain: content; }
:host([hidden]) { display: none; }
.screen { position: relative; width: 100%; aspect-ratio: 640 / 400; background: #000;
  display: flex; align-items: center; justify-content: center; overflow: hidden; }
:host([aspect="4:3"]) .screen { aspect-ratio: 4 / 3; }
canvas { position: absolute; left: 50%; top: 50%; transform: translate(-50%, -50%);
  width: 100%; height: 100%; image-rendering: pixelated; display: block; }
.poster { position: absolute; inset: 0; width: 100%; height: 100%; object-fit: contain; display: block; }
.overlay { position: absolute; inset: 0; display: flex; align-items: center; justify-content: center; }
.overlay[hidden], .message[hidden], .bar[hidden], .touch[hidden], .poster[hidden] { display: none; }
canvas:focus { outline: none; }
canvas:focus-visible, button:focus-visible, input:focus-visible { outline: 3px solid #ffbf47; outline-offset: -3px; }
.live { position: absolute; width: 1px; height: 1px; overflow: hidden; clip-path: inset(50%); white-space: nowrap; }
.big { font-size: 28px; padding: 14px 28px; border-radius: 40px; border: 2px solid #fff;
  background: rgba(0,0,0,.6); color: #fff; cursor: pointer; }
.message { position: absolute; left: 0; right: 0; bottom: 0; padding: 8px; background: rgba(120,0,0,.85);
  color: #fff; white-space: pre-wrap; font-family: monospace; }
.bar, .touch { display: flex; gap: 6px; align-items: center; padding: 4px; background: #222; flex-wrap: wrap; }
button { background: #444; color: #fff; border: 1px solid #666; border-radius: 4px; padding: 3px 8px; cursor: pointer; }
.time { margin-left: auto; font-variant-numeric: tabular-nums; }
.seek-row { display: flex; gap: 8px; align-items: center; flex-basis: 100%; }
.seek { flex: 1; min-width: 120px; accent-color: #6d95d4; }
.seek-row .time { margin-left: 0; white-space: nowrap; }
.resume { background: #2f5fa8; border-color: #6d95d4; }
.resume[hidden], .menu[hidden] { display: none; }
.menu-wrap { position: relative; }
.menu { position: absolute; right: 0; bottom: 100%; display: flex; flex-direction: column; gap: 2px; padding: 4px;
  background: #222; border: 1px solid #666; border-radius: 4px; z-index: 2; min-width: 12em; }
.menu button { text-align: left; }
`;

class TolpPlayer extends HTMLElement {
  static get observedAttributes() { return ['src', 'options', 'width', 'height', 'controls', 'aspect', 'scaling', 'poster', 'bytes-src']; }

  constructor() {
    super();
    // Focus given to the element goes to its canvas, which takes the script's keys.
    const root = this.attachShadow({ mode: 'open', delegatesFocus: true });
    root.innerHTML = `<style>${kStyle}</style>
      <div class="screen" part="screen"><canvas width="${kWidth}" height="${kHeight}" part="canvas" tabindex="0" role="application"></canvas>
        <img class="poster" part="poster" alt="" hidden>
        <div class="overlay" hidden><button class="big play" part="play-button"></button></div>
        <div class="message" hidden part="message"></div></div>
      <div class="live" role="status" aria-live="polite"></div>
      <div class="bar" hidden part="controls" role="group">
        <div class="seek-row"><input class="seek" data-act="seek" type="range" min="0" max="0" step="0.1" value="0" part="seek-bar">
          <span class="time" aria-hidden="true"></span></div>
        <button data-act="toggle"></button><button data-act="restart"></button>
        <button data-act="previous"></button><button data-act="next"></button>
        <button class="resume" data-act="resume" hidden></button>
        <button data-act="mute"></button><input data-act="volume" type="range" min="0" max="1" step="0.05" value="1">
        <button data-act="fullscreen"></button><button data-act="screenshot"></button>
        <span class="menu-wrap"><button data-act="menu" aria-haspopup="true" aria-expanded="false"></button>
          <span class="menu" hidden role="group"><button data-act="save-session"></button><button data-act="open-session"></button>
            <button data-act="save-state"></button><button data-act="load-state"></button></span></span>
        <input class="pick" type="file" hidden tabindex="-1" aria-hidden="true"></div>
      <div class="touch" hidden part="touch-keys" role="group"></div>`;
    this._live = root.querySelector('.live');
    root.querySelector('.bar').setAttribute('aria-label', text('controls'));
    root.querySelector('.touch').setAttribute('aria-label', text('keys'));
    this._canvas = root.querySelector('canvas');
    this._context2d = this._canvas.getContext('2d', { alpha: false });
    this._context2d.fillStyle = '#000';
    this._context2d.fillRect(0, 0, kWidth, kHeight);
    this._overlay = root.querySelector('.overlay');
    this._poster = root.querySelector('.poster');
    this._playButton = root.querySelector('.play');
    this._message = root.querySelector('.message');
    this._bar = root.querySelector('.bar');
    this._touch = root.querySelector('.touch');
    this._time = root.querySelector('.time');
    this._seekBar = root.querySelector('.seek');
    this._seekBar.setAttribute('aria-label', text('seek'));
    this._resumeButton = root.querySelector('.resume');
    this._menu = root.querySelector('.menu');
    this._menu.setAttribute('aria-label', text('menu'));
    this._menu.id = 'tolp-menu';
    this._bar.querySelector('[data-act=menu]').setAttribute('aria-controls', 'tolp-menu');
    this._pick = root.querySelector('.pick');
    this._pick.addEventListener('change', () => this._picked());
    // The seek bar: dragged or clicked, it seeks to where it is (the latest place wins); its keys
    // are the player's (5 s, 1 s with Shift, Home, End).
    this._seekBar.addEventListener('pointerdown', () => { this._dragging = true; });
    this._seekBar.addEventListener('pointerup', () => { this._dragging = false; });
    this._seekBar.addEventListener('input', () => {
      this._showPosition(Number(this._seekBar.value));
      this.seek(Number(this._seekBar.value));
    });
    this._seekBar.addEventListener('change', () => { this._dragging = false; });
    this._seekBar.addEventListener('keydown', (e) => { if (this._timeKey(e)) e.preventDefault(); });
    this._menu.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') { e.stopPropagation(); this._openMenu(false); this._bar.querySelector('[data-act=menu]').focus(); }
    });
    const arrow = document.createElement('span');
    arrow.textContent = '▶ ';
    arrow.setAttribute('aria-hidden', 'true');
    this._playButton.append(arrow, text('play'));
    this._playButton.addEventListener('click', () => this.play());
    this._bar.addEventListener('click', (e) => this._onControl(e));
    this._bar.querySelector('[data-act=volume]').addEventListener('input', (e) => { this.volume = Number(e.target.value); });
    this._bar.querySelector('[data-act=volume]').title = text('volume');
    this._bar.querySelector('[data-act=volume]').setAttribute('aria-label', text('volume'));
    for (const name of ['space', 'enter', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9']) {
      const b = document.createElement('button');
      b.textContent = name === 'space' ? 'Space' : name === 'enter' ? 'Enter' : name;
      b.addEventListener('pointerdown', (e) => { e.preventDefault(); this.pressKey(name, true); });
      b.addEventListener('pointerup', () => this.pressKey(name, false));
      this._touch.appendChild(b);
    }
    this._touch.hidden = !(globalThis.matchMedia && matchMedia('(pointer: coarse)').matches);
    // The script's keys come from the canvas only: keys on the controls work the controls.
    this._canvas.addEventListener('keydown', (e) => this._onKey(e, true));
    this._canvas.addEventListener('keyup', (e) => this._onKey(e, false));

    this._worker = null; // this player's Worker, which holds its own playback
    this._waiting = new Map(); // replies of the Worker waited for, by kind, in order
    this._generation = 0; // counts loads and restarts: the Worker's older answers are dropped
    this._pending = false; // an advance asked of the Worker and not yet answered
    this._nowUs = -1; // the playback's times, as the Worker last reported them
    this._haltUs = -1;
    this._ended = false;
    this._state = 'empty'; // empty, idle (a source, not loaded yet), loading, ready, playing, stepped, error
    this._source = null; // what play() or load() loads: { url } or { bytes, name }
    this._played = false; // the poster goes once the presentation has been started
    this._userPaused = false;
    this._hidden = false;
    this._muted = false;
    this._volume = 1;
    this._frameRequest = 0;
    this._haltSent = false;
    this.pulledAudio = null; // the sound taken in the stepped test mode
    this.underruns = 0;
    this.frameTimes = []; // main-thread milliseconds of each animation frame's work (measurements)
    this._sha256 = ''; // the loaded file's digest: the resume store's and the sessions' name of it
    this._loadKeys = []; // the keys the run was loaded with (the `keys` attribute, a session)
    this._keys = []; // the session's key log as the Worker last gave it: { atUs, holdUs (-1: down), name }
    this._lengthUs = 0; // the presentation's length as far as known
    this._timelineLengthUs = -1; // the length the Worker's look-ahead found (-1: not yet)
    this._lookedAheadUs = 0; // how far the look-ahead has run
    this._seekTarget = null; // the latest moment asked for while a seek runs
    this._seeking = null; // the running seek's promise
    this.refusedKeys = []; // keys of the last load the module refused: { key, reason }
    this._advances = 0; // advances answered, for the releases of short presses
    this._downAt = new Map(); // key name -> the advance count its release waits for
    this._upAfter = new Set(); // keys released, their release waiting for that advance
    this.seekTimes = []; // milliseconds of each seek, from the request to the frame shown (measurements)
    this._onVisibility = () => {
      const hidden = document.visibilityState === 'hidden';
      if (hidden) this._remember(true); // the page may be closing: where it was is kept
      this._setHidden(hidden);
    };
    this._updateControls();
    listenForGesture();
  }

  /** Where the bytes come from when played: src (fetched), or bytes-src, a plain script that
   * calls TolpPlayer.provideBytes(BASE64) (a page opened from disk can load it, not fetch it). */
  _sourceFromAttributes() {
    const name = this.getAttribute('name') || '';
    if (this.hasAttribute('bytes-src')) return { script: this.getAttribute('bytes-src'), name };
    if (this.hasAttribute('src')) return { url: this.getAttribute('src') };
    return null;
  }

  connectedCallback() {
    document.addEventListener('visibilitychange', this._onVisibility);
    this._onPageHide = () => this._remember(false);
    addEventListener('pagehide', this._onPageHide);
    this._applySize();
    if (this._state === 'empty' && this._sourceFromAttributes()) this._setSource(this._sourceFromAttributes());
  }

  disconnectedCallback() {
    document.removeEventListener('visibilitychange', this._onVisibility);
    removeEventListener('pagehide', this._onPageHide);
    this._remember(false);
    this._stopFrames();
  }

  attributeChangedCallback(name, old, value) {
    if (name === 'width' || name === 'height' || name === 'scaling' || name === 'aspect') this._applySize();
    if (name === 'controls') this._updateControls();
    if ((name === 'src' || name === 'bytes-src') && value && value !== old && this.isConnected) {
      this._setSource(this._sourceFromAttributes());
    }
    if (name === 'poster') this._showPoster();
  }

  // ---- The JavaScript face.

  get src() { return this.getAttribute('src') || ''; }
  set src(v) { this.setAttribute('src', v); }
  get options() { return this.getAttribute('options') || ''; }
  set options(v) { this.setAttribute('options', v); }
  get muted() { return this._muted; }
  set muted(v) { this._muted = !!v; this._applyGain(); this._updateControls(); }
  get volume() { return this._volume; }
  set volume(v) { this._volume = Math.min(1, Math.max(0, Number(v) || 0)); this._applyGain(); }
  /** Seconds since the script started (0 before it starts). */
  get currentTime() {
    // After the end the clock runs on, as the playback's does, without a tick to report it.
    if ((this._sleeping || this._dozing) && this._pausedSince < 0) return Math.max(0, this._nowUs / 1e6, this._playTime() - 1);
    return Math.max(0, this._nowUs / 1e6);
  }
  /** Seeks to a script time (seconds); a `seeked` event follows once its picture shows. Set
   * before the presentation is loaded, it is where the loaded presentation opens. */
  set currentTime(v) { this.seek(v); }
  /** The presentation's length in seconds as far as known: its end once reached, else the
   * furthest moment played. */
  get duration() { return Math.max(this._lengthUs, this._nowUs, 0) / 1e6; }
  /** The SHA-256 of the loaded file ('' before a load). */
  get sha256() { return this._sha256; }
  get paused() { return this._state !== 'playing' || this._userPaused; }
  get ended() { return this._ended; }
  get state() { return this._state; }
  /** Why the last load failed, as `tolp info` tells it. */
  get error() { return this._error || ''; }
  get poster() { return this.getAttribute('poster') || ''; }
  set poster(v) { this.setAttribute('poster', v); }

  /**
   * Gives the presentation's bytes without a fetch (a page opened from disk cannot fetch): an
   * ArrayBuffer, a typed array, or the bytes as a base64 string (as a plain <script> file can
   * define them). Like `src`, nothing is read and no Worker starts before play() or load().
   */
  setBytes(data, name = '') {
    this._setSource({ bytes: data, name: String(name || '') });
  }
  set bytes(data) { this.setBytes(data, this.getAttribute('name') || ''); }
  get bytes() { return this._source && this._source.bytes !== undefined ? this._source.bytes : null; }

  /** Reads the source (`src` or the bytes given) and loads it, ready to play; true when it loaded. */
  async load() {
    const source = this._source;
    if (!source) return false;
    if (source.url !== undefined) return this._fetch(source.url);
    let bytes;
    try {
      if (source.script !== undefined) {
        this._state = 'loading';
        this._showMessage(text('loading'));
        source.bytes = await bytesFromScript(source.script);
        if (source !== this._source) return false;
      }
      bytes = typeof source.bytes === 'string' ? decodeBase64(source.bytes) : source.bytes;
    } catch (e) {
      if (source !== this._source) return false;
      return this._refuse(source.name, e.message);
    }
    return this.loadBytes(bytes, source.name);
  }

  /** Loads a presentation from its bytes (an ArrayBuffer, a typed array, or a Blob such as a
   * dropped File, judged by its size before it is read). */
  async loadBytes(bytes, name = '') {
    this._remember(false); // closing one presentation keeps where it was
    this._hideResume();
    this._stopFrames();
    if (this._node) this._node.port.postMessage({ reset: true, running: false }); // the old sound goes
    this._state = 'loading';
    this._sleeping = false;
    this._error = '';
    this._message.hidden = true;
    const started = performance.now();
    const generation = ++this._generation;
    // Judged by its size before anything is read or copied.
    const size = typeof Blob !== 'undefined' && bytes instanceof Blob ? bytes.size : bytes.byteLength;
    if (!(size <= kMaxPresentationBytes)) return this._refuse(name, tooLargeReason(size));
    if (typeof Blob !== 'undefined' && bytes instanceof Blob) {
      bytes = await bytes.arrayBuffer();
      if (generation !== this._generation) return false;
    }
    const data = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const copy = data.slice(); // handed over to the Worker
    this._ensureWorker();
    const loadKeys = splitKeys(this.getAttribute('keys'));
    const reply = await this._ask('loaded', {
      type: 'load', bytes: copy.buffer, options: this.options, scheduled: loadKeys, name,
    }, [copy.buffer]);
    if (generation !== this._generation) return false; // another load came after this one
    // From the bytes to a playback ready to start (the Worker's start and the module's
    // instantiation included, the first time).
    this.loadMillis = performance.now() - started;
    if (!reply.ok) {
      this._beep(kLoadFailedBeep);
      this._state = 'error';
      this._error = (name ? name + ': ' : '') + reply.diagnostic;
      this._showMessage(this._error);
      this._overlay.hidden = true;
      this._updateControls();
      this.dispatchEvent(new CustomEvent('error', { detail: { reason: this._error } }));
      return false;
    }
    this._name = name;
    this._haltSent = false;
    this._audioPushed = 0;
    this._sha256 = reply.sha256 || '';
    this._moved = false;
    this._lengthUs = 0;
    this._timelineLengthUs = -1;
    this._lookedAheadUs = 0;
    this._keys = [];
    this._fetchKeys();
    this._applyTimes(reply);
    this._drawFrame(reply.frame);
    this.dispatchEvent(new CustomEvent('loaded', { detail: { name, sha256: this._sha256 } }));
    this.refusedKeys = reply.refusedKeys || [];
    if (this.refusedKeys.length) {
      // A key the module's grammar refuses is said, not dropped without a word.
      this._tell(this.refusedKeys.map((r) => text('keyRefused') + r.reason).join('\n'));
      for (const r of this.refusedKeys) this.dispatchEvent(new CustomEvent('keyrefused', { detail: r }));
    }
    if (this.hasAttribute('at')) {
      await this._stepToAt();
      return true;
    }
    const startAt = this._startAt !== undefined ? this._startAt : parseMoment(this.getAttribute('start'));
    this._startAt = undefined;
    if (Number.isFinite(startAt) && startAt > 0) {
      // Opened at a moment: the playback stepped there (its sound meanwhile dropped), shown
      // paused, and played on from it.
      const sought = await this._ask('sought', { type: 'seek', atUs: Math.round(startAt * 1e6), generation });
      if (generation !== this._generation || sought.ok === false) return false;
      this._applyTimes(sought);
      this._drawFrame(sought.frame);
      this._moved = true;
    } else if (this._sha256) {
      this._offerResume(resumeEntry(this._sha256));
    }
    this._state = 'ready';
    // The page's audio context is made now (it stays suspended until a gesture), so that the
    // start costs no set-up of the sound.
    audioContext();
    this._overlay.hidden = false; // a play button over a black frame until a gesture
    this._updateControls();
    if (this._startRequested) await this._play();
    return true;
  }

  /** Starts (after a gesture, for the sound) or resumes the presentation. */
  async play() {
    // With less motion asked for, a start needs the user's own action (a click, a key on a button).
    const activation = globalThis.navigator && navigator.userActivation;
    if (reducedMotion() && activation && !activation.isActive && this._state !== 'playing') return;
    return this._play();
  }

  async _play() {
    unlockSound(); // inside the caller's gesture, when there is one
    if (this._state === 'idle') {
      this._startRequested = true;
      await this.load();
      return;
    }
    if (this._state === 'playing') {
      if (this._userPaused) {
        this._userPaused = false;
        this._applyPause();
        this.dispatchEvent(new CustomEvent('play', { detail: { time: this.currentTime } }));
      }
      return;
    }
    if (this._state !== 'ready') { this._startRequested = this._state === 'loading' || this._state === 'empty'; return; }
    this._startRequested = false;
    // The play button goes: its focus moves to the picture, which takes the script's keys.
    if (this.shadowRoot.activeElement === this._playButton) this._canvas.focus();
    this._overlay.hidden = true;
    this._played = true;
    this._state = 'playing';
    this._showPoster();
    this._userPaused = false;
    this._worker.postMessage({ type: 'paused', paused: false, generation: this._generation });
    await this._startClock();
    this._updateControls();
    this._requestFrame();
    this.dispatchEvent(new CustomEvent('play', { detail: { time: this.currentTime } }));
  }

  pause() {
    if (this._state !== 'playing' || this._userPaused) return;
    this._userPaused = true;
    this._applyPause();
    this._remember(true);
    this.dispatchEvent(new CustomEvent('pause', { detail: { time: this.currentTime } }));
  }

  /** Runs the presentation again from the beginning. */
  restart() {
    if (!this._worker || !['ready', 'playing', 'stepped'].includes(this._state)) return;
    const wasPlaying = this._state === 'playing';
    this._stopFrames();
    this._worker.postMessage({ type: 'restart', generation: ++this._generation });
    this._fetchKeys();
    this._nowUs = -1;
    this._haltUs = -1;
    this._ended = false;
    this._haltSent = false;
    this._audioPushed = 0;
    if (this._node) this._node.port.postMessage({ reset: true });
    this._state = 'ready';
    if (wasPlaying) this._play(); else this._overlay.hidden = false;
  }

  /** A key pressed (down) or released on the player, by name (space, enter, tab, f1-f10, a-z, 0-9). */
  pressKey(name, down) {
    if (!this._worker || this._state !== 'playing' || this._traveling) return;
    this._lastChange = performance.now(); // back to animation frames for what the key brings
    // A key released before the script has run since its press is released after the next
    // run (two, when one was under way as it went down): every press is held over at least
    // one advance, so that it reaches a key test, live as in the log's replay.
    if (down) {
      this._upAfter.delete(name);
      this._downAt.set(name, this._advances + (this._pending ? 2 : 1));
    } else if ((this._downAt.get(name) || 0) > this._advances) {
      this._upAfter.add(name);
      return;
    }
    // The playback's clock brought to the present first: it stands at the last tick, which
    // may lie long before while the player sleeps until the run's next change.
    const atUs = this._pausedSince < 0 ? this._targetUs() : undefined;
    if (atUs !== undefined) this._lastTargetUs = Math.max(this._lastTargetUs, atUs);
    this._worker.postMessage({ type: 'key', name, down: !!down, atUs });
    this._fetchKeys(); // the log, kept here as it grows
    this._requestFrame();
  }

  /** The shown 640x400 frame as a PNG blob. */
  screenshot() {
    return new Promise((resolve) => this._canvas.toBlob(resolve, 'image/png'));
  }

  /** The canvas's pixels (RGBA, 640x400): what the player shows. */
  pixels() {
    return this._context2d.getImageData(0, 0, kWidth, kHeight).data;
  }

  /**
   * Goes to `seconds` of script time: back to the start and on (the keys pressed before that
   * moment pressed again, those after it dropped) or straight on; the picture shows that moment
   * and the sound goes on from it. Seeks asked while one runs end at the latest of them.
   * Resolves true once the picture is shown (a `seeked` event says so too).
   */
  seek(seconds) {
    const t = Math.max(0, Number(seconds) || 0);
    if (['empty', 'idle', 'loading'].includes(this._state)) { this._startAt = t; return Promise.resolve(false); }
    if (!this._worker || !['ready', 'playing'].includes(this._state)) return Promise.resolve(false);
    this._seekTarget = Math.round(t * 1e6);
    if (!this._seeking) this._seeking = this._runSeeks().finally(() => { this._seeking = null; });
    return this._seeking;
  }

  /** Seeks by `seconds` from the shown moment (from the one asked for, while a seek runs), not
   * past the end once it is known. */
  seekBy(seconds) {
    const from = this._seekTarget !== null ? this._seekTarget / 1e6 : this.currentTime;
    const end = this._timelineLengthUs >= 0 ? Math.max(this._timelineLengthUs / 1e6, from) : Infinity;
    return this.seek(Math.min(Math.max(0, from + seconds), end));
  }

  async _runSeeks() {
    let ok = true;
    while (this._seekTarget !== null && ok) {
      const targetUs = this._seekTarget;
      this._seekTarget = null;
      const started = performance.now();
      ok = await this._travel(targetUs);
      if (!ok) break;
      this.seekTimes.push(performance.now() - started);
      this.dispatchEvent(new CustomEvent('seeked', { detail: { time: this.currentTime } }));
    }
    return ok;
  }

  /** Resolves once no advance is in flight. */
  _idle() {
    if (!this._pending) return Promise.resolve();
    return new Promise((resolve) => { (this._idleWaiters = this._idleWaiters || []).push(resolve); });
  }

  /** The session's key log as key texts ("T:KEY:HOLD", as `tolp render --key` takes them), in
   * the order pressed; a key still down is held to the shown moment. */
  _keyTexts() {
    return this._keys.map((k) => keyText({ atUs: k.atUs, name: k.name, holdUs: k.holdUs >= 0 ? k.holdUs : Math.max(1, this._nowUs - k.atUs) }));
  }

  /** Asks the Worker for the session's key log; the copy kept here serves what cannot wait (a
   * page closing). */
  async _fetchKeys() {
    if (!this._worker || !['ready', 'playing'].includes(this._state)) return this._keys;
    const reply = await this._ask('keys', { type: 'keys' });
    if (Array.isArray(reply.keys)) this._keys = reply.keys;
    return this._keys;
  }

  /**
   * Moves the playback to `targetUs` (the Worker's timeline puts it there exactly, and a moment
   * before the shown one drops the keys pressed after it); with `keys`, the run starts again
   * with those keys instead (a session replayed). Paused or not, it stays so; the sound queued
   * goes, the clock is set to the new moment. True once the picture is shown.
   */
  async _travel(targetUs, { keys = null } = {}) {
    this._traveling = true;
    this._stopFrames();
    try {
      await this._idle();
      const generation = ++this._generation;
      if (keys) {
        const restarted = await this._ask('restarted', { type: 'restart', generation, scheduled: keys });
        if (restarted.ok === false || generation !== this._generation) return false;
        this._applyTimes(restarted);
        this._drawFrame(restarted.frame);
        this._haltSent = false;
      }
      if (!keys || targetUs > 0) {
        const sought = await this._ask('sought', { type: 'seek', atUs: targetUs, generation });
        if (sought.ok === false || generation !== this._generation) {
          if (sought.reason) this._tell(sought.reason);
          return false;
        }
        this._applyTimes(sought);
        this._drawFrame(sought.frame);
      }
      this._moved = true;
      this._afterMove();
      this._fetchKeys();
      return true;
    } finally {
      this._traveling = false;
      if (this._state === 'playing') this._requestFrame();
    }
  }

  /** After a seek or a step: the clock set to the playback's moment, the queued sound dropped. */
  _afterMove() {
    this._sleeping = false;
    if (this._haltUs < 0) this._haltSent = false;
    if (this._state === 'playing') {
      const end = this._pausedSince >= 0 ? this._pausedSince : this._now();
      this._clockBase = end - this._pausedTotal - (this._nowUs / 1e6 + 1);
      this._lastTargetUs = this._nowUs;
      if (this._node) this._node.port.postMessage({ reset: true, running: this._pausedSince < 0 });
    }
    this._showPosition();
  }

  /**
   * Goes to the next moment the shown picture changes (`direction` 1) or to the change before
   * the one that began the shown picture (-1), paused (a playing presentation pauses first);
   * the time is said. Resolves with the moment in seconds.
   */
  async stepFrame(direction) {
    if (!this._worker || !['ready', 'playing'].includes(this._state)) return this.currentTime;
    if (this._state === 'playing' && !this._userPaused) this.pause();
    if (this._seeking) await this._seeking;
    this._traveling = true;
    this._stopFrames();
    try {
      await this._idle();
      const generation = ++this._generation;
      const reply = await this._ask('frameStepped', { type: 'frameStep', direction: direction < 0 ? 'previous' : 'next', generation });
      if (reply.ok && generation === this._generation) {
        this._applyTimes(reply);
        this._drawFrame(reply.frame);
        this._moved = true;
        this._afterMove();
        this._live.textContent = formatTime(this.currentTime);
        this.dispatchEvent(new CustomEvent('seeked', { detail: { time: this.currentTime } }));
      } else if (reply.reason) {
        this._live.textContent = reply.reason;
      }
    } finally {
      this._traveling = false;
      if (this._state === 'playing') this._requestFrame();
    }
    return this.currentTime;
  }

  /** The time on the bar and the seek bar's place and words (`seconds`: where it is dragged). */
  _showPosition(seconds) {
    const t = seconds !== undefined ? seconds : this.currentTime;
    // The length once the look-ahead has found it, else as far as it has looked (or played).
    this._lengthUs = this._timelineLengthUs >= 0 ? this._timelineLengthUs
      : Math.max(this._lookedAheadUs, this._nowUs, this._haltUs);
    const length = Math.max(this.duration, t);
    const shown = formatTime(t) + ' / ' + formatTime(length);
    if (shown !== this._shownTime) this._time.textContent = this._shownTime = shown;
    if (seconds === undefined && !this._dragging && this._seekTarget === null) {
      this._seekBar.max = String(Math.ceil(length * 10) / 10);
      this._seekBar.value = String(Math.floor(t * 10) / 10);
    }
    const spoken = spokenPosition(t, length);
    if (spoken !== this._seekBar.getAttribute('aria-valuetext')) this._seekBar.setAttribute('aria-valuetext', spoken);
  }

  /** The player's time keys (none a script can test): Left/Right 5 s, with Shift 1 s, Home the
   * start, End the known end, and, paused, "." and "," the next and previous picture change.
   * True when the key was one of them. */
  _timeKey(e) {
    if (e.ctrlKey || e.altKey || e.metaKey || !['ready', 'playing'].includes(this._state)) return false;
    const step = e.shiftKey ? 1 : 5;
    if (e.key === 'ArrowLeft') this.seekBy(-step);
    else if (e.key === 'ArrowRight') this.seekBy(step);
    else if (e.key === 'Home') this.seek(0);
    else if (e.key === 'End' && e.target === this._seekBar) this.seek(this.duration);
    else if (e.key === '.' || e.key === '>') this.stepFrame(1);
    else if (e.key === ',' || e.key === '<') this.stepFrame(-1);
    else return false;
    return true;
  }

  // ---- Where it was left, sessions and states.

  /** Keeps where this presentation is in the resume store (and, with `withState`, its saved
   * state there as well); an ended one is forgotten. */
  _remember(withState) {
    if (!this._sha256 || !['ready', 'playing'].includes(this._state) || !(this._played || this._moved) || this._traveling) return;
    if (this._ended) { forgetPosition(this._sha256); return; }
    if (this._nowUs < kResumeLeastUs) return;
    const entry = {
      sha256: this._sha256, name: this._name || '', atUs: this._nowUs, keys: this._keys.map((k) => ({ ...k })),
      options: this.options, savedAt: Date.now(),
    };
    rememberPosition(entry, null);
    if (!withState || !this._worker) return;
    this._ask('state', { type: 'saveState', generation: this._generation }).then((reply) => {
      if (!reply.ok || reply.nowUs !== entry.atUs || this._sha256 !== entry.sha256) return;
      rememberPosition({ ...entry, keys: reply.keys, stateAtUs: reply.nowUs }, toBase64(reply.state));
    });
  }

  /** Shows "Resume at m:ss" for a few seconds, when the file was left somewhere on. */
  _offerResume(entry) {
    if (!entry || !(entry.atUs >= kResumeLeastUs)) return;
    const state = entry.stateAtUs === entry.atUs ? resumeState(entry.sha256) : '';
    this._offer = { entry, state };
    this._resumeButton.textContent = text('resumeAt') + formatShortTime(entry.atUs / 1e6);
    this._resumeButton.hidden = false;
    clearTimeout(this._offerTimer);
    this._offerTimer = setTimeout(() => this._hideResume(), 10000);
  }

  _hideResume() {
    clearTimeout(this._offerTimer);
    if (this._resumeButton.hidden) return;
    const focused = this.shadowRoot.activeElement === this._resumeButton;
    this._resumeButton.hidden = true;
    this._offer = null;
    if (focused) this._bar.querySelector('[data-act=toggle]').focus();
  }

  /** Resumes where the offer says: its saved state put back with its keys, or, without one,
   * the run again with its keys to there. Started (the click is the gesture) if it was not. */
  async _resume() {
    const offer = this._offer;
    this._hideResume();
    if (!offer) return;
    const { entry, state } = offer;
    if (this._state === 'ready') await this._play();
    const keys = Array.isArray(entry.keys) ? entry.keys.filter((k) => k && Number.isFinite(k.atUs) && typeof k.name === 'string') : [];
    if (!(state && (await this._putState(fromBase64(state), { keys, atUs: entry.atUs })))) {
      await this._travel(entry.atUs, { keys: keys.map((k) => keyText({ ...k, holdUs: k.holdUs >= 0 ? k.holdUs : Math.max(1, entry.atUs - k.atUs) })) });
    }
    this.dispatchEvent(new CustomEvent('seeked', { detail: { time: this.currentTime } }));
  }

  /** Puts a saved state into the playback (with `keys` and `atUs`, the session's keys and the
   * position it was saved at); false with the reason shown when it is refused. */
  async _putState(bytes, { keys, atUs } = {}) {
    if (!this._worker || !['ready', 'playing'].includes(this._state)) return false;
    this._traveling = true;
    this._stopFrames();
    try {
      await this._idle();
      const generation = ++this._generation;
      const copy = new Uint8Array(bytes).slice();
      const reply = await this._ask('stateLoaded', { type: 'loadState', state: copy.buffer, keys, atUs, generation }, [copy.buffer]);
      if (!reply.ok) { this._tell(reply.reason || reply.diagnostic); return false; }
      this._applyTimes(reply);
      this._drawFrame(reply.frame);
      this._haltSent = this._haltUs >= 0;
      this._moved = true;
      this._afterMove();
      this._fetchKeys();
      return true;
    } finally {
      this._traveling = false;
      if (this._state === 'playing') this._requestFrame();
    }
  }

  /** The session of this run (the file's SHA-256 and name, the options, the key log) as a
   * session file's text (tolp-session/1 JSON, written by the module). */
  async sessionJson() {
    if (!this._worker || !['ready', 'playing'].includes(this._state)) return '';
    await this._fetchKeys();
    const reply = await this._ask('session', { type: 'session', keys: this._keyTexts() });
    if (!reply.ok) { this._tell(reply.reason); return ''; }
    return reply.json;
  }

  /** Writes the session (the key log) as a download. */
  async saveSession() {
    const json = await this.sessionJson();
    if (json) download(json, this._baseName() + '.session.json', 'application/json');
  }

  /** Opens a session (its JSON text, or a File or Blob of it): refused, with its reason, when
   * it is damaged, newer or of another presentation; else the presentation runs again from the
   * start with its options and keys. True when it was taken. */
  async openSession(data) {
    if (this._notOpenYet()) return this._tellOpenFirst('session', data);
    if (!this._worker || !['ready', 'playing'].includes(this._state)) return false;
    const textValue = typeof data === 'string' ? data : await new Blob([data]).text();
    const reply = await this._change('sessionLoaded', { type: 'loadSession', text: textValue });
    if (!reply) return false;
    try { this.options = JSON.parse(textValue).options.script.join(' '); } catch { /* the module read it */ }
    return true;
  }

  /** Writes a state file of the run (the saved run with its session, for this file only) as a
   * download. */
  async saveState() {
    const file = await this.stateBytes();
    if (file) download(new Blob([file], { type: 'application/octet-stream' }), this._baseName() + '.tlpstate');
  }

  /** The state file of the run (an ArrayBuffer), or null (the reason said). */
  async stateBytes() {
    if (!this._worker || !['ready', 'playing'].includes(this._state)) return null;
    const reply = await this._ask('stateFile', { type: 'stateFile', generation: this._generation });
    if (!reply.ok) { this._tell(reply.reason); return null; }
    return reply.file;
  }

  /** Asks the Worker for a change of the run (a session, a state file), the element's clock and
   * picture following; the reply, or null with its reason said. */
  async _change(kind, message, transfer = []) {
    this._traveling = true;
    this._stopFrames();
    try {
      await this._idle();
      const generation = ++this._generation;
      const reply = await this._ask(kind, { ...message, generation }, transfer);
      if (!reply.ok) { this._tell(reply.reason || reply.diagnostic); return null; }
      this._applyTimes(reply);
      this._drawFrame(reply.frame);
      this._timelineLengthUs = -1;
      this._lookedAheadUs = 0;
      this._haltSent = this._haltUs >= 0;
      this._moved = true;
      this._afterMove();
      this._fetchKeys();
      this.dispatchEvent(new CustomEvent('seeked', { detail: { time: this.currentTime } }));
      return reply;
    } finally {
      this._traveling = false;
      if (this._state === 'playing') this._requestFrame();
    }
  }

  /** Puts back the run of a state file (bytes, a File or a Blob); refused with its reason
   * when it is damaged, newer or of another presentation. True when it was taken. */
  async loadState(data) {
    if (this._notOpenYet()) return this._tellOpenFirst('state', data);
    if (!this._worker || !['ready', 'playing'].includes(this._state)) return false;
    const bytes = data instanceof Blob ? new Uint8Array(await data.arrayBuffer()) : new Uint8Array(data.buffer || data, data.byteOffset || 0, data.byteLength);
    const copy = bytes.slice();
    return !!(await this._change('stateFileLoaded', { type: 'loadStateFile', file: copy.buffer }, [copy.buffer]));
  }

  _baseName() { return (this._name || 'tolp').replace(/\.tlp$/i, ''); }

  /** True while no presentation is loaded (nor loading) for a session or a state to apply to. */
  _notOpenYet() { return ['empty', 'idle', 'error'].includes(this._state); }

  /** Says that the presentation must be opened first, naming the one the session (a state
   * file's session: its length at byte 80, its text from byte 84) is of; false. */
  async _tellOpenFirst(kind, data) {
    let of = '';
    try {
      let json = data;
      if (typeof data !== 'string') {
        const bytes = data instanceof Blob ? new Uint8Array(await data.arrayBuffer()) : new Uint8Array(data.buffer || data, data.byteOffset || 0, data.byteLength);
        let from = 0;
        let end = bytes.length;
        if (kind === 'state') {
          from = 84;
          end = bytes.length < from ? from : Math.min(end, from + new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(80, true));
        }
        json = new TextDecoder().decode(bytes.subarray(from, end));
      }
      const p = JSON.parse(json).presentation;
      if (/^[0-9a-f]{64}$/.test(p.sha256)) of = text(kind === 'state' ? 'stateOf' : 'sessionOf') + `${typeof p.file === 'string' && p.file ? p.file : '(no name)'} (SHA-256 ${p.sha256})`;
    } catch { /* not readable: said without its presentation */ }
    this._tell(text('openFirst') + (of || '.'));
    return false;
  }

  /** Says something for a few seconds over the picture, and to assistive technology. */
  _tell(message) {
    this._showMessage(message);
    this._live.textContent = message;
    clearTimeout(this._tellTimer);
    this._tellTimer = setTimeout(() => { if (this._state !== 'error') this._showMessage(''); }, 8000);
    this.dispatchEvent(new CustomEvent('refused', { detail: { reason: message } }));
  }

  _openMenu(open) {
    this._menu.hidden = !open;
    this._bar.querySelector('[data-act=menu]').setAttribute('aria-expanded', String(open));
    if (open) this._menu.querySelector('button').focus();
  }

  /** A file chosen for the menu's open items. */
  async _picked() {
    const file = this._pick.files && this._pick.files[0];
    const kind = this._pickKind;
    this._pick.value = '';
    if (!file) return;
    if (kind === 'session') await this.openSession(file);
    else await this.loadState(file);
  }

  // ---- Inside.

  _ensureWorker() {
    if (this._worker) return;
    this._worker = startWorker();
    this._worker.onmessage = (e) => this._onWorkerMessage(e.data);
    this._worker.onerror = (e) => this._fail(String(e.message || 'the player\'s worker failed'));
  }

  /** Sends a message to the Worker and waits for its reply of the kind. */
  _ask(kind, message, transfer = []) {
    return new Promise((resolve) => {
      if (!this._waiting.has(kind)) this._waiting.set(kind, []);
      this._waiting.get(kind).push(resolve);
      this._worker.postMessage(message, transfer);
    });
  }

  _onWorkerMessage(d) {
    const waiting = this._waiting.get(d.type);
    if (waiting && waiting.length) { waiting.shift()(d); return; }
    if (d.type === 'advanced') {
      this._pending = false;
      ++this._advances;
      for (const name of this._upAfter) {
        if ((this._downAt.get(name) || 0) > this._advances) continue;
        this._upAfter.delete(name);
        this._worker.postMessage({ type: 'key', name, down: false });
        this._fetchKeys();
      }
      if (d.generation === this._generation) this._advanced(d);
      const waiters = this._idleWaiters || [];
      this._idleWaiters = [];
      for (const resolve of waiters) resolve();
      this._requestFrame();
    } else if (d.type === 'timeline') {
      this._timelineLengthUs = d.lengthUs;
      this._lookedAheadUs = d.lookedAheadUs;
      this.lookingAhead = !!d.looking;
      this._showPosition();
    } else if (d.type === 'keys') {
      this._keys = d.keys;
    } else if (d.type === 'restarted' && d.generation === this._generation) {
      this._applyTimes(d);
      this._drawFrame(d.frame);
    } else if (d.type === 'paused' && d.generation === this._generation) {
      this._nowUs = d.nowUs; // the time the pause holds
    } else if (d.type === 'failed') {
      this._fail(d.reason);
    }
  }

  /** Sounds a beep through the page's context (waking it), at this player's volume. */
  _beep([frequencyHz, durationMs]) {
    this.beeps = (this.beeps || 0) + 1;
    const context = sharedContext;
    if (!context || this._muted || !(this._volume > 0)) return;
    wakeSound();
    noteSound(durationMs / 1000);
    const samples = toneSamples(frequencyHz, durationMs);
    const buffer = context.createBuffer(1, samples.length, kRate);
    buffer.copyToChannel(samples, 0);
    const source = context.createBufferSource();
    source.buffer = buffer;
    const gain = context.createGain();
    gain.gain.value = this._volume;
    source.connect(gain).connect(context.destination);
    source.start();
    this.lastBeep = samples; // what was sounded (measurements)
  }

  _fail(reason) {
    this._stopFrames();
    this._state = 'error';
    this._error = reason;
    this._showMessage(reason);
    this._updateControls();
    for (const [kind, list] of this._waiting) {
      for (const resolve of list) resolve({ type: kind, ok: false, diagnostic: reason });
    }
    this._waiting.clear();
    this.dispatchEvent(new CustomEvent('error', { detail: { reason } }));
  }

  /** A new source to load when played (or at once in the stepped test mode); what played stops. */
  _setSource(source) {
    this._remember(false);
    this._hideResume();
    this._source = source;
    this._stopFrames();
    if (this._node) this._node.port.postMessage({ reset: true, running: false });
    ++this._generation; // answers about the old presentation are dropped
    this._pending = false;
    this._state = 'idle';
    this._error = '';
    this._played = false;
    this._message.hidden = true;
    this._overlay.hidden = false;
    this._showPoster();
    this._updateControls();
    if (this.hasAttribute('at')) this.load(); // the stepped test mode waits for no gesture
  }

  /** A presentation refused before it reached the Worker. */
  _refuse(name, reason) {
    this._beep(kLoadFailedBeep);
    this._state = 'error';
    this._error = (name ? name + ': ' : '') + reason;
    this._showMessage(this._error);
    this._overlay.hidden = true;
    this._updateControls();
    this.dispatchEvent(new CustomEvent('error', { detail: { reason: this._error } }));
    return false;
  }

  _showPoster() {
    const url = this.getAttribute('poster');
    if (url && this._poster.getAttribute('src') !== url) this._poster.setAttribute('src', url);
    this._poster.hidden = !url || this._played || this._state === 'stepped';
  }

  _applyTimes(d) {
    if (d.beeps !== undefined) {
      for (let n = this._engineBeeps || 0; n < d.beeps; ++n) this._beep(kEngineBeep);
      this._engineBeeps = d.beeps;
    }
    this._nowUs = d.nowUs;
    this._haltUs = d.haltUs;
    this._ended = d.ended;
    if (d.nextChangeUs !== undefined) this._nextChangeUs = d.nextChangeUs;
    if (d.sounding !== undefined) this._soundingNow = d.sounding;
  }

  async _fetch(url) {
    const source = this._source;
    const name = nameFromUrl(url, document.baseURI);
    this._state = 'loading';
    this._showMessage(text('loading'));
    let bytes;
    try {
      // The browser's own rules decide what may be fetched (same origin, or CORS).
      const response = await fetch(new URL(url, document.baseURI), { credentials: 'same-origin' });
      if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
      bytes = await readLimited(response);
    } catch (e) {
      if (source !== this._source) return false;
      if (e instanceof TooLarge) return this._refuse(name, e.message);
      return this._refuse('', text('cannotFetch') + ' ' + url + ': ' + e.message);
    }
    if (source !== this._source) return false; // another source came meanwhile
    return this.loadBytes(bytes, name);
  }

  /** The test mode: steps the playback to the `at` time, as `tolp render --at` does, and stops. */
  async _stepToAt() {
    const atUs = Math.round(Number(this.getAttribute('at')) * 1e6);
    const reply = await this._ask('stepped', { type: 'step', atUs });
    if (reply.ok === false) return; // the Worker failed, and said so
    this._applyTimes(reply);
    this._drawFrame(reply.frame);
    this.pulledAudio = new Int16Array(reply.audio || new ArrayBuffer(0));
    this._state = 'stepped';
    this._showPoster();
    this._updateControls();
    this.dispatchEvent(new CustomEvent('stepped'));
  }

  async _startClock() {
    const context = audioContext();
    this._useAudioClock = false;
    // Playback time is script time plus the settling second; a playback stepped on (start)
    // goes on from where it is.
    this._clockBase = this._now() - (this._nowUs > 0 ? this._nowUs / 1e6 + 1 : 0);
    this._pausedSince = -1;
    this._pausedTotal = 0;
    this._lastTargetUs = -1e6;
    this._sleeping = false;
    this._nextChangeUs = -Infinity; // not known before the first advance
    this._lastSound = 0;
    if (context) {
      wakeSound();
      try {
        // Resuming needs a user gesture; without one the presentation runs silent on the page's
        // clock until a gesture anywhere on the page unlocks the sound.
        if (!soundAsleep()) await Promise.race([context.resume(), new Promise((r) => setTimeout(r, 300))]);
        await this._attachSound();
      } catch (e) {
        this._useAudioClock = false;
      }
    }
  }

  /** Connects this player's feed to the running context and moves its clock to the sound clock
   * (the playback time kept). */
  async _attachSound() {
    const context = sharedContext;
    if (!context || this._useAudioClock) return;
    if (!(context.state === 'running' || soundAsleep()) || !(await workletLoaded)) return;
    if (this._useAudioClock || this._state !== 'playing') return;
    if (!this._node) {
      this._node = new AudioWorkletNode(context, 'tolp-feed', { numberOfInputs: 0, outputChannelCount: [1] });
      this._gain = context.createGain();
      this._node.connect(this._gain).connect(context.destination);
      this._node.port.onmessage = (e) => {
        if (e.data.underruns !== undefined) this.underruns = e.data.underruns;
        if (e.data.buffered !== undefined) this.bufferedSamples = e.data.buffered;
      };
    }
    this._node.port.postMessage({ reset: true, running: !this._pausedSinceSet() });
    this._applyGain();
    const before = this._now();
    this._useAudioClock = true;
    this._rebase(this._now() - before);
  }

  _pausedSinceSet() { return this._pausedSince >= 0; }

  /** Moves the clock's marks by `shift` seconds (a change of clock keeps the playback time). */
  _rebase(shift) {
    this._clockBase += shift;
    if (this._pausedSince >= 0) this._pausedSince += shift;
  }

  _soundUnlocked() {
    if (this._state === 'playing' && !this._useAudioClock) this._attachSound();
  }

  _now() {
    return this._useAudioClock ? soundClock() : performance.now() / 1000;
  }

  /** Playback seconds since the start (the settling second included), pauses taken out. */
  _playTime() {
    const end = this._pausedSince >= 0 ? this._pausedSince : this._now();
    return end - this._clockBase - this._pausedTotal;
  }

  _applyPause() {
    const paused = this._userPaused || this._hidden;
    if (this._state !== 'playing' || !this._worker) return;
    if (paused && this._pausedSince < 0) {
      this._pausedSince = this._now();
      this._worker.postMessage({ type: 'paused', paused: true, generation: this._generation });
      if (this._node) this._node.port.postMessage({ running: false });
    } else if (!paused && this._pausedSince >= 0) {
      this._pausedTotal += this._now() - this._pausedSince;
      this._pausedSince = -1;
      this._nextChangeUs = -Infinity; // the paused playback told none
      this._worker.postMessage({ type: 'paused', paused: false, generation: this._generation });
      if (this._node) this._node.port.postMessage({ running: true });
      this._requestFrame();
    }
    this._updateControls();
  }

  _setHidden(hidden) {
    this._hidden = hidden;
    this._applyPause();
  }

  /** The next tick: the next animation frame, or, once the picture has stood still for a
   * while (a wait), a timer at a fraction of the audio buffer, which costs the page far less. */
  _requestFrame() {
    if (this._frameRequest || this._sleeping) return;
    const now = performance.now();
    const still = now - (this._lastChange || 0) > kStillMillis;
    if (still && !this._idleTimer) {
      // Still and silent (a wait for a key): a sound found at the next tick is still in time,
      // since the sound is mixed a buffer ahead.
      const quiet = now - (this._lastSound || 0) > kSleepAfterMillis;
      if (quiet && !this._soundingNow && !this._ended) {
        // Nothing sounds: no tick is needed before the statements of the run's next change are
        // due (a buffer ahead of the clock), and none at all while it has none (a key, a
        // pause, a seek or a restart wakes the player). An ended run stops ticking once its
        // last sound has been heard (`_sleeping`).
        const lead = this._useAudioClock ? kLeadSeconds : 0;
        const until = ((this._nextChangeUs ?? -Infinity) / 1e6 + 1 - lead - this._playTime()) * 1000;
        if (until > kQuietTickMillis) {
          this._dozing = true;
          // A few milliseconds late rather than early: a timer may fire a little before its
          // time, and an advance short of the change would leave it to the next quiet tick.
          if (until !== Infinity) this._doze(now + until + kDozeSlackMillis);
          return;
        }
      }
      this._idleTimer = setTimeout(() => { this._idleTimer = 0; this._frame(); }, quiet ? kQuietTickMillis : kIdleTickMillis);
    } else if (!still) {
      this._frameRequest = requestAnimationFrame(() => this._frame());
    }
  }

  /** Sleeps until `wakeAt` (on performance.now()) and ticks then; the controls' time is kept up
   * to date meanwhile, once a second, without a tick. */
  _doze(wakeAt) {
    const left = wakeAt - performance.now();
    const toNextSecond = (Math.floor(this.currentTime) + 1 - this.currentTime) * 1000 + 5;
    const show = this.hasAttribute('controls') && toNextSecond < left;
    this._idleTimer = setTimeout(() => {
      this._idleTimer = 0;
      if (!show) { this._wokeFromDoze = true; this._frame(); return; }
      if (this._pausedSince >= 0) return; // the resume ticks
      this._showPosition();
      this._doze(wakeAt);
    }, show ? toNextSecond : Math.max(0, left));
  }

  _stopFrames() {
    if (this._frameRequest) cancelAnimationFrame(this._frameRequest);
    if (this._idleTimer) clearTimeout(this._idleTimer);
    this._frameRequest = 0;
    this._idleTimer = 0;
    this._dozing = false;
  }

  /** One animation frame: asks the Worker for the statements up to the audio clock's time (plus
   * the buffer); its answer brings the frame and the sound, and asks for the next tick. */
  _frame() {
    this._stopFrames();
    if (this._state !== 'playing' || this._pausedSince >= 0 || this._pending || this._traveling) return;
    const started = performance.now();
    const targetUs = this._targetUs();
    this._lastTargetUs = Math.max(this._lastTargetUs, targetUs);
    this._pending = true;
    this._worker.postMessage({ type: 'advance', targetUs, generation: this._generation });
    this._tickMillis = performance.now() - started;
  }

  /** The script time to advance the playback to: the clock's time plus the sound buffer
   * (playback time 0 is the start; script time 0 comes a settling second later). */
  _targetUs() {
    return Math.round((this._playTime() + (this._useAudioClock ? kLeadSeconds : 0) - 1) * 1e6);
  }

  /** The Worker's answer to an advance: the frame drawn, the sound queued, the times kept. */
  _advanced(d) {
    const started = performance.now();
    this._applyTimes(d);
    if (d.frame) this._drawFrame(d.frame);
    const now = performance.now();
    if (d.audio) {
      const samples = new Float32Array(d.audio);
      this._audioPushed += samples.length;
      if (audible(samples) && !this._muted && this._volume > 0) this._lastSound = now;
      if (this._node && this._useAudioClock) this._queueSound(samples, now);
    }
    this._wokeFromDoze = false;
    // Ended, and its last sound heard: nothing can change any more, so the ticking stops.
    if (this._ended && now - (this._lastSound || 0) > kSleepAfterMillis + kLeadSeconds * 1000) this._sleeping = true;
    if (!this._haltSent && this._haltUs >= 0) {
      this._haltSent = true;
      this._updateControls();
      this.dispatchEvent(new CustomEvent('halted', { detail: { time: this._haltUs / 1e6 } }));
    }
    this._showPosition();
    // Where it is, kept every few seconds (a closed tab says nothing more).
    const every = Math.floor(this._nowUs / 5e6);
    if (every !== this._rememberedAt) { this._rememberedAt = every; this._remember(false); }
    // The main thread's share of one tick: the request and the answer.
    this.frameTimes.push((this._tickMillis || 0) + performance.now() - started);
    if (this.frameTimes.length > 10000) this.frameTimes.splice(0, 5000);
  }

  /** Queues a block of sound on this player's feed; while the context sleeps, silence is dropped
   * and a sound wakes it, queued behind just the silence that puts it at its own time. */
  _queueSound(samples, now) {
    const heard = this._lastSound === now;
    // After a sleep the feed has run dry, and the block covers the whole sleep.
    if (this._wokeFromDoze) this._feedReset = true;
    this._wokeFromDoze = false;
    if (soundAsleep() || this._feedReset) {
      if (!heard) { this._feedReset = true; return; }
      wakeSound();
      // The block ends at the last target: what of it lies before the present is past (a block
      // that covers a sleep), what comes before it from now on is silence.
      const ahead = Math.round((this._lastTargetUs / 1e6 + 1 - this._playTime()) * kRate);
      const kept = samples.subarray(Math.max(0, samples.length - Math.max(0, ahead)));
      const padded = new Float32Array(Math.max(ahead, kept.length));
      padded.set(kept, padded.length - kept.length);
      noteSound(padded.length / kRate);
      this._node.port.postMessage({ reset: true, running: this._pausedSince < 0, samples: padded }, [padded.buffer]);
      this._feedReset = false;
      return;
    }
    if (heard) noteSound(kLeadSeconds + samples.length / kRate);
    this._node.port.postMessage({ samples }, [samples.buffer]);
  }

  /** Shows a frame (640x400 RGBA) the Worker sent. */
  _drawFrame(buffer) {
    if (!buffer) return;
    this._lastChange = performance.now();
    this._context2d.putImageData(new ImageData(new Uint8ClampedArray(buffer), kWidth, kHeight), 0, 0);
  }

  _applyGain() {
    if (this._gain) this._gain.gain.value = this._muted ? 0 : this._volume;
  }

  _applySize() {
    const w = this.getAttribute('width');
    const h = this.getAttribute('height');
    this.style.width = w ? (/^\d+$/.test(w) ? w + 'px' : w) : '';
    const screen = this.shadowRoot.querySelector('.screen');
    screen.style.height = h ? (/^\d+$/.test(h) ? h + 'px' : h) : '';
    screen.style.aspectRatio = h ? 'auto' : '';
    if (!this._resizeObserver && globalThis.ResizeObserver) {
      this._resizeObserver = new ResizeObserver(() => this._fit());
      this._resizeObserver.observe(screen);
    }
    this._fit();
  }

  /** The picture as large as the box allows, its shape kept (square pixels or 4:3), in whole
   * multiples of 640x400 with scaling="integer"; centred, like a video's picture. */
  _fit() {
    const box = this.shadowRoot.querySelector('.screen').getBoundingClientRect();
    if (!box.width || !box.height) return;
    const ratio = this.getAttribute('aspect') === '4:3' ? 480 / 400 : 1;
    let k = Math.min(box.width / kWidth, box.height / (kHeight * ratio));
    if (this.getAttribute('scaling') === 'integer') k = Math.max(1, Math.floor(k));
    this._canvas.style.width = k * kWidth + 'px';
    this._canvas.style.height = k * kHeight * ratio + 'px';
  }

  _showMessage(s) {
    this._message.textContent = s; // text, never markup: file names and reasons come from outside
    this._message.hidden = !s;
  }

  /** Moves the focus from the canvas to the controls (the page's, when the element has none). */
  _focusControls() {
    if (this.hasAttribute('controls')) this._bar.querySelector('[data-act=toggle]').focus();
    else if (!this._overlay.hidden) this._playButton.focus();
    else this._canvas.blur();
  }

  /** The canvas's name (the presentation's and its state) and what the live region says. */
  _announce() {
    const name = this._name || (this._source && this._source.name) || text('presentation');
    const ended = this._state === 'playing' && this._ended;
    const word = ended ? 'stateEnded' : {
      empty: 'stateIdle', idle: 'stateIdle', loading: 'stateLoading', ready: 'stateReady', stepped: 'stateReady',
      playing: this._userPaused || this._hidden ? 'statePaused' : 'statePlaying', error: 'stateError',
    }[this._state] || 'stateIdle';
    this._canvas.setAttribute('aria-label', name + ': ' + text(word));
    const said = this._state === 'error' ? this._error : ['empty', 'idle'].includes(this._state) ? '' : name + ': ' + text(word);
    if (this._live.textContent !== said) this._live.textContent = said;
  }

  _updateControls() {
    this._announce();
    this._bar.hidden = !this.hasAttribute('controls');
    const toggle = this._bar.querySelector('[data-act=toggle]');
    toggle.textContent = this._state === 'playing' && !this._userPaused ? text('pause') : this._state === 'playing' ? text('resume') : text('play');
    this._bar.querySelector('[data-act=restart]').textContent = text('restart');
    this._bar.querySelector('[data-act=mute]').textContent = this._muted ? text('unmute') : text('mute');
    this._bar.querySelector('[data-act=fullscreen]').textContent = text('fullscreen');
    this._bar.querySelector('[data-act=screenshot]').textContent = text('screenshot');
    this._bar.querySelector('[data-act=previous]').textContent = '|◀';
    this._bar.querySelector('[data-act=previous]').setAttribute('aria-label', text('previousChange'));
    this._bar.querySelector('[data-act=previous]').title = text('previousChange') + ' (,)';
    this._bar.querySelector('[data-act=next]').textContent = '▶|';
    this._bar.querySelector('[data-act=next]').setAttribute('aria-label', text('nextChange'));
    this._bar.querySelector('[data-act=next]').title = text('nextChange') + ' (.)';
    this._bar.querySelector('[data-act=menu]').textContent = text('menu');
    for (const [act, name] of [['save-session', 'saveSession'], ['open-session', 'openSession'], ['save-state', 'saveState'], ['load-state', 'loadState']]) {
      this._bar.querySelector(`[data-act=${act}]`).textContent = text(name);
    }
    this._showPosition();
  }

  async _onControl(e) {
    const act = e.target && e.target.dataset ? e.target.dataset.act : '';
    if (act && act !== 'menu' && this._menu.contains(e.target)) this._openMenu(false);
    if (act === 'menu') this._openMenu(this._menu.hidden);
    if (act === 'previous') this.stepFrame(-1);
    if (act === 'next') this.stepFrame(1);
    if (act === 'resume') this._resume();
    if (act === 'save-session') this.saveSession();
    if (act === 'save-state') this.saveState();
    if (act === 'open-session' || act === 'load-state') {
      this._pickKind = act === 'open-session' ? 'session' : 'state';
      this._pick.accept = act === 'open-session' ? '.json,application/json' : '.tlpstate';
      this._pick.click();
    }
    if (act === 'toggle') { if (this.paused) this.play(); else this.pause(); }
    if (act === 'restart') this.restart();
    if (act === 'mute') this.muted = !this.muted;
    if (act === 'fullscreen') this.toggleFullscreen();
    if (act === 'screenshot') download(await this.screenshot(), this._baseName() + '.png');
  }

  toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else this.requestFullscreen && this.requestFullscreen();
  }

  _onKey(e, down) {
    const name = eventKeyName(e);
    if (e.key === 'F11' && down) { e.preventDefault(); this.toggleFullscreen(); return; }
    if (e.key === 'Escape' && down) { this._focusControls(); return; } // out of the canvas, which takes Tab
    if (down && this._timeKey(e)) { e.preventDefault(); return; }
    if (!name || e.ctrlKey || e.altKey || e.metaKey) return;
    if (['ready', 'idle'].includes(this._state) && down) {
      // Space or Enter starts it, like its play button; Tab goes on to the next control. With
      // less motion asked for, only a click (or the play button) starts it.
      if ((name === 'space' || name === 'enter') && !reducedMotion()) { this.play(); e.preventDefault(); }
      return;
    }
    if (this._state !== 'playing') return;
    e.preventDefault();
    if (down && e.repeat) return;
    this.pressKey(name, down);
  }
}

TolpPlayer.provideBytes = provideBytes;
TolpPlayer.parseMoment = parseMoment;
TolpPlayer.formatTime = formatTime;
TolpPlayer.spokenPosition = spokenPosition;
if (!customElements.get('tolp-player')) {
  customElements.define('tolp-player', TolpPlayer);
  globalThis.TolpPlayer = TolpPlayer;
}
