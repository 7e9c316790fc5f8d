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

/** "T:KEY[:HOLD],..." as `tolp render --key` takes them. */
function parseKeys(textValue) {
  const keys = [];
  for (const part of (textValue || '').split(/[,\s]+/)) {
    if (!part) continue;
    const [at, name, hold] = part.split(':');
    const t = Number(at);
    if (!Number.isFinite(t) || t < 0 || !name) continue;
    keys.push({ at: t, name: name.toLowerCase(), hold: hold === undefined ? 0.1 : Number(hold) });
  }
  return keys;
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
        <button data-act="toggle"></button><button data-act="restart"></button>
        <button data-act="mute"></button><input data-act="volume" type="range" min="0" max="1" step="0.05" value="1">
        <button data-act="fullscreen"></button><button data-act="screenshot"></button><span class="time"></span></div>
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
    this._onVisibility = () => this._setHidden(document.visibilityState === 'hidden');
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
    this._applySize();
    if (this._state === 'empty' && this._sourceFromAttributes()) this._setSource(this._sourceFromAttributes());
  }

  disconnectedCallback() {
    document.removeEventListener('visibilitychange', this._onVisibility);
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
    const reply = await this._ask('loaded', {
      type: 'load', bytes: copy.buffer, options: this.options, scheduled: parseKeys(this.getAttribute('keys')),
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
    this._applyTimes(reply);
    this._drawFrame(reply.frame);
    this.dispatchEvent(new CustomEvent('loaded', { detail: { name } }));
    if (this.hasAttribute('at')) {
      await this._stepToAt();
      return true;
    }
    const startAt = Number(this.getAttribute('start'));
    if (this.hasAttribute('start') && Number.isFinite(startAt) && startAt > 0) {
      // Opened at a moment: the playback stepped there (its sound meanwhile dropped), and
      // played on from it.
      const sought = await this._ask('sought', { type: 'seek', atUs: Math.round(startAt * 1e6), generation });
      if (generation !== this._generation || sought.ok === false) return false;
      this._applyTimes(sought);
      this._drawFrame(sought.frame);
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
    this.dispatchEvent(new CustomEvent('pause', { detail: { time: this.currentTime } }));
  }

  /** Runs the presentation again from the beginning. */
  restart() {
    if (!this._worker || !['ready', 'playing', 'stepped'].includes(this._state)) return;
    const wasPlaying = this._state === 'playing';
    this._stopFrames();
    this._worker.postMessage({ type: 'restart', generation: ++this._generation });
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
    if (!this._worker || this._state !== 'playing') return;
    // The playback's clock brought to the present first: it stands at the last tick, which
    // may lie long before while the player sleeps until the run's next change.
    const atUs = this._pausedSince < 0 ? this._targetUs() : undefined;
    if (atUs !== undefined) this._lastTargetUs = Math.max(this._lastTargetUs, atUs);
    this._worker.postMessage({ type: 'key', name, down: !!down, atUs });
    this._lastChange = performance.now(); // back to animation frames for what the key brings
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
      if (d.generation === this._generation) this._advanced(d);
      this._requestFrame();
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
      this._showTime();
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
    if (this._state !== 'playing' || this._pausedSince >= 0 || this._pending) return;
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
    this._showTime();
    // The main thread's share of one tick: the request and the answer.
    this.frameTimes.push((this._tickMillis || 0) + performance.now() - started);
    if (this.frameTimes.length > 10000) this.frameTimes.splice(0, 5000);
  }

  /** The controls' time: minutes and seconds of script time. */
  _showTime() {
    const seconds = Math.floor(this.currentTime);
    const shown = Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0');
    if (shown !== this._shownTime) this._time.textContent = this._shownTime = shown;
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
  }

  async _onControl(e) {
    const act = e.target && e.target.dataset ? e.target.dataset.act : '';
    if (act === 'toggle') { if (this.paused) this.play(); else this.pause(); }
    if (act === 'restart') this.restart();
    if (act === 'mute') this.muted = !this.muted;
    if (act === 'fullscreen') this.toggleFullscreen();
    if (act === 'screenshot') {
      const blob = await this.screenshot();
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = (this._name || 'tolp').replace(/\.tlp$/i, '') + '.png';
      a.click();
      setTimeout(() => URL.revokeObjectURL(a.href), 1000);
    }
  }

  toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else this.requestFullscreen && this.requestFullscreen();
  }

  _onKey(e, down) {
    const name = eventKeyName(e);
    if (e.key === 'F11' && down) { e.preventDefault(); this.toggleFullscreen(); return; }
    if (e.key === 'Escape' && down) { this._focusControls(); return; } // out of the canvas, which takes Tab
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
if (!customElements.get('tolp-player')) {
  customElements.define('tolp-player', TolpPlayer);
  globalThis.TolpPlayer = TolpPlayer;
}
