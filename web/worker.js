// The inside of one <tolp-player>: a dedicated Worker that holds the element's own module
// instance (its own playback) and steps it, so that a long statement (a block skip over a large
// file, a first decode of a large image) never holds up the page. The element sends it the
// bytes, the target times of its clock, keys, pauses and restarts; it answers with frames
// (RGBA, transferred), sound blocks (transferred) and the playback's times.
/* global createTolpModule */

const kStepBudget = 4000; // statements between looks at the clock
const kSliceMillis = 20; // the longest run between looks at the element's messages

let module = null;
let keys = []; // the scheduled keys of the stepped mode, given again after a restart
let advances = 0; // advances of the playback, for the keys' releases
const pressedAt = new Map();
const releaseLater = new Set();

function keyIndex(name) {
  const m = module;
  switch (name) {
    case 'space': return m._tolp_key_space();
    case 'enter': return m._tolp_key_enter();
    case 'tab': return m._tolp_key_tab();
    default: break;
  }
  const f = /^f(\d{1,2})$/.exec(name);
  if (f && +f[1] >= 1 && +f[1] <= 10) return +f[1] === 10 ? m._tolp_key_f10() : m._tolp_key_f1() + (+f[1] - 1);
  return -1;
}

function typedCode(name) {
  return /^[a-z0-9]$/.test(name) ? name.charCodeAt(0) : 0;
}

function scheduleKeys() {
  for (const k of keys) {
    module._tolp_schedule_key(Math.round(k.at * 1e6), Math.max(1, Math.round(k.hold * 1e6)), keyIndex(k.name), typedCode(k.name));
  }
}

/** The playback's times and the frame and sound made since the last report. */
function report(extra, force = false) {
  const m = module;
  const message = { ...extra, nowUs: m._tolp_now_us(), haltUs: m._tolp_halt_us(), ended: !!m._tolp_ended(), beeps: m._tolp_beeps() };
  const transfer = [];
  if (m._tolp_take_frame() || force) {
    message.frame = new Uint8Array(m.HEAPU8.buffer, m._tolp_frame_rgba(), 640 * 400 * 4).slice().buffer;
    transfer.push(message.frame);
  }
  const n = m._tolp_take_audio();
  if (n > 0 && !extra.dropAudio) {
    const samples = new Int16Array(m.HEAP16.buffer, m._tolp_audio(), n);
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
  const optionBytes = new TextEncoder().encode(options + '\0');
  const optionPointer = m._malloc(optionBytes.length);
  m.HEAPU8.set(optionBytes, optionPointer);
  const ok = m._tolp_load(pointer, data.length, optionPointer) === 1;
  m._free(optionPointer);
  m._free(pointer);
  advances = 0;
  pressedAt.clear();
  releaseLater.clear();
  if (!ok) {
    postMessage({ type: 'loaded', ok: false, diagnostic: m.UTF8ToString(m._tolp_diagnostic()) });
    return;
  }
  keys = scheduled || [];
  scheduleKeys();
  report({ type: 'loaded', ok: true }, true);
}

function handle(e) {
  const m = module;
  const d = e.data;
  if (d.type === 'load') { load(d); return; }
  if (!m._tolp_loaded()) return;
  switch (d.type) {
    case 'step': // the stepped test mode: straight to the time, as tolp render --at does
      m._tolp_advance(d.atUs, 0);
      report({ type: 'stepped', raw: true }, true);
      break;
    case 'seek': // straight to a moment, its sound dropped; the element plays on from there
      m._tolp_advance(d.atUs, 0);
      report({ type: 'sought', generation: d.generation, dropAudio: true }, true);
      break;
    case 'advance': {
      const started = performance.now();
      while (m._tolp_advance(d.targetUs, kStepBudget) >= kStepBudget) {
        if (performance.now() - started > kSliceMillis) break; // the rest at the next request
      }
      ++advances;
      for (const vk of releaseLater) m._tolp_key(vk, 0);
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
          m._tolp_key(vk, 1);
        } else if (pressedAt.get(vk) === advances) {
          releaseLater.add(vk);
        } else {
          m._tolp_key(vk, 0);
        }
      }
      const code = typedCode(d.name);
      if (code && d.down) m._tolp_char(code);
      break;
    }
    case 'paused':
      m._tolp_set_paused(d.paused ? 1 : 0);
      postMessage({ type: 'paused', generation: d.generation, nowUs: m._tolp_now_us() });
      break;
    case 'restart':
      m._tolp_restart();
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
const ready = createTolpModule().then((m) => { module = m; });
let queue = ready;
onmessage = (e) => {
  queue = queue.then(() => handle(e)).catch((error) => postMessage({ type: 'failed', reason: String(error && error.message || error) }));
};
