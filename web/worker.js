// The inside of one <tolp-player>: a dedicated Worker that holds the element's own module
// instance (its own playback) and steps it, so that a long statement (a block skip over a large
// file, a first decode of a large image) never holds up the page. The element sends it the
// bytes, the target times of its clock, keys, pauses and restarts; it answers with frames
// (RGBA, transferred), sound blocks (transferred) and the playback's times.
/* global createTolpModule */

const kStepBudget = 4000; // statements between looks at the clock
const kSliceMillis = 20; // the longest run between looks at the element's messages

let module = null;
let playback = 0; // the module's playback (engine/capi/tolp.h)
let scratch = 0; // eight bytes for the face's out-parameters
let keys = []; // the scheduled keys of the stepped mode, given again after a restart
let advances = 0; // advances of the playback, for the keys' releases
const pressedAt = new Map();
const releaseLater = new Set();

/** Calls `call` with `text` as a C string in the module's memory. */
function withCString(text, call) {
  const bytes = new TextEncoder().encode(text + '\0');
  const pointer = module._malloc(bytes.length);
  module.HEAPU8.set(bytes, pointer);
  try { return call(pointer); } finally { module._free(pointer); }
}

/** The face's code of a key name: a key-state index below 256, 256 + a typed character. */
function keyCode(name) {
  return withCString(String(name), (p) => module._tolp_key_code(p));
}

function keyIndex(name) {
  const code = keyCode(name);
  return code >= 0 && code < 256 ? code : -1;
}

function typedCode(name) {
  const code = keyCode(name);
  return code > 256 ? code : 0;
}

/** Schedules the keys (texts as `tolp render --key` takes them); gives those the face refused,
 * each with its reason. */
function scheduleKeys() {
  const refused = [];
  for (const k of keys) {
    const key = typeof k === 'string' ? k : `${k.at}:${k.name}:${Math.max(k.hold, 1e-6)}`;
    if (withCString(key, (p) => module._tolp_schedule_key(playback, p)) !== 0) {
      refused.push({ key, reason: module.UTF8ToString(module._tolp_last_error(playback)) });
    }
  }
  return refused;
}

/** Runs the statements up to `t` µs, at most `budget` (0: all); returns how many ran. */
function advance(t, budget) {
  module._tolp_advance(playback, BigInt(Math.round(t)), BigInt(budget), scratch);
  return Number(module.HEAPU32[scratch >> 2]);
}

function takeFrame() {
  module._tolp_take_frame(playback, scratch);
  return module.HEAP32[scratch >> 2];
}

function takeAudio() {
  module._tolp_take_audio(playback, scratch);
  return module.HEAPU32[scratch >> 2];
}

/** The playback's times and the frame and sound made since the last report. */
function report(extra, force = false) {
  const m = module;
  const message = { ...extra, nowUs: Number(m._tolp_now_us(playback)), haltUs: Number(m._tolp_halt_us(playback)), ended: !!m._tolp_ended(playback), beeps: m._tolp_beeps(playback) };
  const transfer = [];
  if (takeFrame() || force) {
    message.frame = new Uint8Array(m.HEAPU8.buffer, m._tolp_frame_rgba(playback), 640 * 400 * 4).slice().buffer;
    transfer.push(message.frame);
  }
  const n = takeAudio();
  if (n > 0 && !extra.dropAudio) {
    const samples = new Int16Array(m.HEAP16.buffer, m._tolp_audio(playback), n);
    if (extra.raw) {
      message.audio = samples.slice().buffer;
    } else {
      const floats = new Float32Array(n);
      for (let i = 0; i < n; ++i) floats[i] = samples[i] / 32768;
      message.audio = floats.buffer;
    }
    transfer.push(message.audio);
  }
  postMessage(message, transfer);
}

function load({ bytes, options, scheduled }) {
  const m = module;
  const data = new Uint8Array(bytes);
  const pointer = m._malloc(Math.max(1, data.length));
  m.HEAPU8.set(data, pointer);
  // The options text split at spaces: an array of C strings.
  const words = String(options || '').split(' ').filter((w) => w.length > 0);
  const strings = words.map((w) => { const b = new TextEncoder().encode(w + '\0'); const p = m._malloc(b.length); m.HEAPU8.set(b, p); return p; });
  const array = m._malloc(Math.max(1, words.length) * 4);
  strings.forEach((p, i) => { m.HEAPU32[(array >> 2) + i] = p; });
  const ok = m._tolp_open_bytes(playback, pointer, data.length, array, words.length) === 0;
  strings.forEach((p) => m._free(p));
  m._free(array);
  m._free(pointer);
  advances = 0;
  pressedAt.clear();
  releaseLater.clear();
  if (!ok) {
    postMessage({ type: 'loaded', ok: false, diagnostic: m.UTF8ToString(m._tolp_last_error(playback)) });
    return;
  }
  keys = scheduled || [];
  const refusedKeys = scheduleKeys();
  report({ type: 'loaded', ok: true, refusedKeys, sha256: m.UTF8ToString(m._tolp_sha256(playback)) }, true);
}

function handle(e) {
  const m = module;
  const d = e.data;
  if (d.type === 'load') { load(d); return; }
  if (!m._tolp_loaded(playback)) return;
  switch (d.type) {
    case 'step': // the stepped test mode: straight to the time, as tolp render --at does
      advance(d.atUs, 0);
      report({ type: 'stepped', raw: true }, true);
      break;
    case 'seek': // straight to a moment, its sound dropped; the element plays on from there
      advance(d.atUs, 0);
      report({ type: 'sought', generation: d.generation, dropAudio: true }, true);
      break;
    case 'advance': {
      const started = performance.now();
      while (advance(d.targetUs, kStepBudget) >= kStepBudget) {
        if (performance.now() - started > kSliceMillis) break; // the rest at the next request
      }
      ++advances;
      for (const vk of releaseLater) m._tolp_key(playback, vk, 0);
      if (releaseLater.size) postMessage({ type: 'released', nowUs: Number(m._tolp_now_us(playback)), generation: d.generation });
      releaseLater.clear();
      report({ type: 'advanced', generation: d.generation, busyMillis: performance.now() - started });
      break;
    }
    case 'key': {
      const vk = keyIndex(d.name);
      if (vk >= 0) {
        // A key released before the script ran again stays down until it has: every press
        // reaches at least one key test, however short it was.
        if (d.down) {
          pressedAt.set(vk, advances);
          releaseLater.delete(vk);
          m._tolp_key(playback, vk, 1);
        } else if (pressedAt.get(vk) === advances) {
          releaseLater.add(vk);
        } else {
          m._tolp_key(playback, vk, 0);
        }
      }
      const code = typedCode(d.name);
      if (code && d.down) m._tolp_key(playback, code, 1);
      // When the key took effect, for the element's key log (a release put off: at the next advance).
      postMessage({ type: 'keyed', name: d.name, down: !!d.down, nowUs: Number(m._tolp_now_us(playback)), later: releaseLater.has(vk) });
      break;
    }
    case 'save-state': { // the whole run as bytes (a file of its own, or the resume store)
      const ok = m._tolp_save_state(playback, scratch, scratch + 4) === 0;
      const size = m.HEAPU32[(scratch + 4) >> 2];
      const bytes = ok ? new Uint8Array(m.HEAPU8.buffer, m.HEAPU32[scratch >> 2], size).slice().buffer : null;
      postMessage({ type: 'state', ok, bytes, nowUs: Number(m._tolp_now_us(playback)), diagnostic: ok ? '' : m.UTF8ToString(m._tolp_last_error(playback)) }, bytes ? [bytes] : []);
      break;
    }
    case 'load-state': { // a saved run put back; refused (the run untouched) for another file
      const data = new Uint8Array(d.bytes);
      const pointer = m._malloc(Math.max(1, data.length));
      m.HEAPU8.set(data, pointer);
      const ok = m._tolp_restore_state(playback, pointer, data.length) === 0;
      m._free(pointer);
      if (ok) { pressedAt.clear(); releaseLater.clear(); }
      report({ type: 'state-loaded', ok, generation: d.generation, dropAudio: true, diagnostic: ok ? '' : m.UTF8ToString(m._tolp_last_error(playback)) }, true);
      break;
    }
    case 'paused':
      m._tolp_set_paused(playback, d.paused ? 1 : 0);
      postMessage({ type: 'paused', generation: d.generation, nowUs: Number(m._tolp_now_us(playback)) });
      break;
    case 'restart':
      if (d.scheduled) keys = d.scheduled; // a run again with other keys (a seek back, a session)
      m._tolp_restart(playback);
      advances = 0;
      pressedAt.clear();
      releaseLater.clear();
      scheduleKeys();
      report({ type: 'restarted', generation: d.generation }, true);
      break;
    default:
      break;
  }
}

// Messages wait, in order, until the module is there.
const ready = createTolpModule().then((m) => { module = m; playback = m._tolp_new(); scratch = m._malloc(8); });
let queue = ready;
onmessage = (e) => {
  queue = queue.then(() => handle(e)).catch((error) => postMessage({ type: 'failed', reason: String(error && error.message || error) }));
};
