// The inside of one <tolp-player>: a dedicated Worker that holds the element's own module
// instance (its own playback, and a timeline beside it) and steps it, so that a long statement
// (a block skip over a large file, a first decode of a large image) never holds up the page. The
// element sends it the bytes, the target times of its clock, keys, pauses, restarts and seeks;
// it answers with frames (RGBA, transferred), sound blocks (transferred) and the playback's times.
//
// The messages. Times are script time in microseconds (0: the first statement; the settling
// second before it is negative). `generation` is the element's, given back unchanged. A reply
// that carries the picture has `frame` (640x400 RGBA, an ArrayBuffer) when it changed, and
// every reply about the playback has nowUs, haltUs (-1: not halted), ended, beeps,
// nextChangeUs (the script time from which the run can next change anything: advancing to any
// time before it runs no statement; Infinity once ended or while paused) and sounding (a
// channel plays, so the sound mixed from now on is not silence). The element need not ask for
// an advance before nextChangeUs unless something sounds, and never while it is Infinity: the
// Worker then sleeps (no timer, no work) until a key, a seek, a pause or a restart comes.
//
//   to the Worker                                   its reply
//   load {bytes, options, scheduled:[{at,name,hold}]} loaded {ok, diagnostic | frame, sha256,
//     (or the texts "T:KEY[:HOLD]")                   refusedKeys: [{key, reason}]...}
//   step {atUs}                                     stepped {frame, audio (Int16)}: the test mode,
//                                                     straight to the time as tolp render --at
//   advance {targetUs, generation}                  advanced {generation, busyMillis, frame?,
//                                                     audio? (Float32)}
//   key {name, down, atUs?}                         (none) a live key: it enters the session's
//                                                     keys at the playback's time, held until
//                                                     it is let go and at least 0.1 s; with
//                                                     atUs, the playback is first advanced
//                                                     there (its clock stands at the last
//                                                     advance while the element sleeps)
//   paused {paused, generation}                     paused {generation, nowUs}
//   restart {generation, scheduled?}                restarted {generation, frame}: the keys
//                                                     pressed are dropped, `scheduled` stays
//                                                     (or is the one given)
//   seek {atUs, generation}                         sought {generation, ok, atUs, samplesMixed,
//                                                     frame}: the
//                                                     playback at atUs exactly (frame and sound
//                                                     as tolp render --at with the same keys);
//                                                     before the position, the keys pressed
//                                                     after atUs are dropped. A paused playback
//                                                     stays paused. From here the element's
//                                                     clock runs from atUs (pauses before are
//                                                     forgotten: advance targets are script
//                                                     time); the next sound block starts at
//                                                     sample samplesMixed of the track
//   frameStep {direction: 'next'|'previous',        frameStepped {generation, ok, atUs, frame}:
//              generation}                            to the next picture change after the
//                                                     position, or the one before the change
//                                                     that began the shown picture (the moments
//                                                     are the renderer's frame times, 30 a
//                                                     second); ok false (and no move) when none
//                                                     is known yet
//   timeline {}                                     timeline {lookedAheadUs, lengthUs (-1:
//                                                     unknown), looking, memory}: also sent by
//                                                     itself as the look-ahead goes (at most
//                                                     5 a second) and when it stops
//   keys {}                                         keys {keys: [{atUs, holdUs (-1: still
//                                                     down), name}]}: the session's key log
//   saveState {generation}                          state {generation, ok, state (ArrayBuffer),
//                                                     atUs, keys}
//   loadState {state, keys?, atUs?, generation}     stateLoaded {generation, ok, reason, frame}:
//                                                     the run restored; `keys` (as in keys)
//                                                     become the session's keys
//   session {keys: ["T:KEY:HOLD"]}                 session {ok, json | reason}: the session
//                                                     file's text (tolp-session/1) with the keys
//   loadSession {text, generation}                  sessionLoaded {generation, ok, reason |
//                                                     positionUs, frame}: the run again from the
//                                                     start with the session's options and keys
//   stateFile {generation}                          stateFile {generation, ok, file | reason}
//   loadStateFile {file, generation}                stateFileLoaded {generation, ok, reason |
//                                                     atUs, frame}: the run of a state file, its
//                                                     keys the session's
//   (any failure)                                   failed {reason}
//
// The look-ahead runs in idle slices of a few milliseconds between the messages, so that an
// advance toward the audio clock waits for one slice at most; it stops for good (no timer, no
// work) once the length is found or it has looked 10 minutes ahead, until a key or a seek
// changes the course.
/* global createTolpModule */

const kStepBudget = 4000; // statements between looks at the clock
const kSliceMillis = 20; // the longest run between looks at the element's messages
const kLookSliceMillis = 6; // one idle slice of the look-ahead
const kLookGapMillis = 4; // between two slices: room for the element's messages
const kProgressMillis = 200; // the least time between two timeline reports
const kKeyNames = ['space', 'enter', 'tab', 'f1', 'f2', 'f3', 'f4', 'f5', 'f6', 'f7', 'f8', 'f9', 'f10',
  ...'abcdefghijklmnopqrstuvwxyz0123456789'];

let module = null;
let playback = 0; // the module's playback (engine/capi/tolp.h)
let scratch = 0; // eight bytes for the face's out-parameters
let keys = []; // the scheduled keys of the stepped mode, given again after a restart
let advances = 0; // advances of the playback, for the keys' releases
const pressedAt = new Map();
const releaseLater = new Set();
let timeline = 0; // the module's timeline beside the playback (0: none)
let positionUs = 0; // where the element's clock stands: the last advance, seek or step target
let lookTimer = 0; // the next idle slice of the look-ahead, when one is due
let lookBudgetUs = 200000; // presentation time per look-ahead call, fitted to the slice
let lastProgress = { at: 0, lookedAheadUs: -1, lengthUs: -2, looking: true };
let keyNames = null; // key code -> name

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

function keyPressText(k) {
  return typeof k === 'string' ? k : `${k.at}:${k.name}:${Math.max(k.hold, 1e-6)}`;
}

/** Schedules the keys; gives those the face refuses (by `tolp render --key`'s grammar), each
 * with its reason. */
function scheduleKeys() {
  const refused = [];
  for (const k of keys) {
    if (withCString(keyPressText(k), (p) => module._tolp_schedule_key(playback, p)) !== 0) {
      refused.push({ key: keyPressText(k), reason: module.UTF8ToString(module._tolp_last_error(playback)) });
      continue;
    }
    if (timeline) withCString(keyPressText(k), (p) => module._tolp_timeline_add_key(timeline, p));
  }
  return refused;
}

function keyName(code) {
  if (!keyNames) {
    keyNames = new Map();
    for (const name of kKeyNames) keyNames.set(keyCode(name), name);
  }
  return keyNames.get(code) || String(code);
}

// ---- The timeline.

/** The session's key log. */
function sessionKeys() {
  const m = module;
  const out = [];
  if (!timeline) return out;
  const n = Number(m._tolp_timeline_key_count(timeline));
  const at = m._malloc(24);
  try {
    for (let i = 0; i < n; ++i) {
      if (m._tolp_timeline_key_at(timeline, i, at, at + 8, at + 16) !== 0) continue;
      out.push({
        atUs: Number(m.HEAP64[at >> 3]), holdUs: Number(m.HEAP64[(at + 8) >> 3]), name: keyName(m.HEAP32[(at + 16) >> 2]),
      });
    }
  } finally { m._free(at); }
  return out;
}

/** Drops every key of the log (a restart, or keys given anew). */
function clearSessionKeys() {
  if (timeline) module._tolp_timeline_cut_keys_after(timeline, BigInt(Number.MIN_SAFE_INTEGER));
}

function timelineProgress() {
  const m = module;
  return {
    lookedAheadUs: Number(m._tolp_timeline_looked_ahead_us(timeline)),
    lengthUs: Number(m._tolp_timeline_length_us(timeline)),
    looking: !!lookTimer,
    memory: Number(m._tolp_timeline_memory(timeline)),
  };
}

/** Tells the element how far the look-ahead is, when that changed (at most 5 times a second,
 * and always when it stops). */
function reportTimeline(force = false) {
  if (!timeline) return;
  const p = timelineProgress();
  const now = performance.now();
  const changed = p.lookedAheadUs !== lastProgress.lookedAheadUs || p.lengthUs !== lastProgress.lengthUs || p.looking !== lastProgress.looking;
  if (!force && (!changed || (p.looking && now - lastProgress.at < kProgressMillis))) return;
  lastProgress = { at: now, ...p };
  postMessage({ type: 'timeline', ...p });
}

/** One idle slice: look-ahead calls until the slice is spent, each call's share of presentation
 * time fitted so that one takes about a quarter of it. */
function lookSlice() {
  lookTimer = 0;
  if (!timeline) return;
  const m = module;
  const started = performance.now();
  let more = 1;
  while (more && performance.now() - started < kLookSliceMillis) {
    const before = performance.now();
    m._tolp_timeline_look_ahead(timeline, BigInt(Math.round(lookBudgetUs)), scratch);
    more = m.HEAP32[scratch >> 2];
    const took = performance.now() - before;
    if (took < kLookSliceMillis / 8) lookBudgetUs = Math.min(lookBudgetUs * 2, 10e6);
    else if (took > kLookSliceMillis / 2) lookBudgetUs = Math.max(lookBudgetUs / 2, 34000);
  }
  if (more) lookTimer = setTimeout(lookSlice, kLookGapMillis);
  reportTimeline(!more);
}

/** Starts the idle slices again after a change of the course (keys, a load, a seek). */
function wakeLookAhead() {
  if (timeline && !lookTimer) lookTimer = setTimeout(lookSlice, kLookGapMillis);
}

function dropTimeline() {
  if (lookTimer) clearTimeout(lookTimer);
  lookTimer = 0;
  if (timeline) module._tolp_timeline_free(timeline);
  timeline = 0;
}

/** The playback put at `atUs` by the timeline (the keys after it dropped when it lies before the
 * position); without a timeline, stepped there from where it is. */
function seekTo(atUs) {
  const m = module;
  const t = Math.round(atUs);
  if (!timeline) {
    advance(t, 0);
    positionUs = t;
    return { ok: true };
  }
  const back = t < positionUs;
  if (back) m._tolp_timeline_cut_keys_after(timeline, BigInt(t));
  const status = m._tolp_timeline_seek(timeline, playback, BigInt(t));
  if (back) wakeLookAhead(); // the keys cut may change the course
  if (status !== 0) return { ok: false, reason: m.UTF8ToString(m._tolp_timeline_last_error(timeline)) };
  positionUs = t;
  return { ok: true };
}

/** The moment a frame step goes to; -1 when none is known. */
function frameStepTarget(direction) {
  const m = module;
  if (!timeline) return -1;
  if (direction === 'next') return Number(m._tolp_timeline_next_change(timeline, BigInt(positionUs)));
  // The change that began the shown picture, then the one before it.
  const shown = Number(m._tolp_timeline_previous_change(timeline, BigInt(positionUs + 1)));
  if (shown < 0) return -1;
  return Number(m._tolp_timeline_previous_change(timeline, BigInt(shown)));
}

/** Runs the statements up to `t` µs, at most `budget` (0: all); returns how many ran. */
function advance(t, budget) {
  module._tolp_advance(playback, BigInt(Math.round(t)), BigInt(budget), scratch);
  return Number(module.HEAPU32[scratch >> 2]);
}

/** Runs the statements up to `t` µs for at most kSliceMillis; the rest at the next request. */
function advanceSlice(t) {
  const started = performance.now();
  while (advance(t, kStepBudget) >= kStepBudget) {
    if (performance.now() - started > kSliceMillis) break;
  }
}

function takeFrame() {
  module._tolp_take_frame(playback, scratch);
  return module.HEAP32[scratch >> 2];
}

function takeAudio() {
  module._tolp_take_audio(playback, scratch);
  return module.HEAPU32[scratch >> 2];
}

/** The script time from which the run can next change anything; Infinity when it cannot. */
function nextChangeUs() {
  const next = module._tolp_next_change_us(playback);
  return next >= BigInt(Number.MAX_SAFE_INTEGER) ? Infinity : Number(next);
}

/** The playback's times and the frame and sound made since the last report. */
function report(extra, force = false) {
  const m = module;
  const message = { ...extra, nowUs: Number(m._tolp_now_us(playback)), haltUs: Number(m._tolp_halt_us(playback)), ended: !!m._tolp_ended(playback), beeps: m._tolp_beeps(playback), nextChangeUs: nextChangeUs(), sounding: !!m._tolp_sounding(playback) };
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

/** After the face replayed a session or put back a state file (its options may be others): a
 * timeline of the run as it now stands, with the keys of the face's log. */
function adoptFaceLog() {
  const m = module;
  const json = m._tolp_session_json(playback, 0, 0);
  const session = json ? JSON.parse(m.UTF8ToString(json)) : { keys: [] };
  keys = session.keys.map((k) => `${k.at}:${k.key}:${k.hold}`);
  dropTimeline();
  timeline = m._tolp_timeline_new(playback);
  for (const k of keys) withCString(k, (p) => m._tolp_timeline_add_key(timeline, p));
  advances = 0;
  pressedAt.clear();
  releaseLater.clear();
  positionUs = Number(m._tolp_now_us(playback));
  lastProgress = { at: 0, lookedAheadUs: -1, lengthUs: -2, looking: true };
  wakeLookAhead();
}

/** Copies `bytes` into the module's memory for `call(pointer, size)`. */
function withBytes(bytes, call) {
  const data = new Uint8Array(bytes);
  const pointer = module._malloc(Math.max(1, data.length));
  module.HEAPU8.set(data, pointer);
  try { return call(pointer, data.length); } finally { module._free(pointer); }
}

function load({ bytes, options, scheduled, name }) {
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
  dropTimeline();
  positionUs = 0;
  if (!ok) {
    postMessage({ type: 'loaded', ok: false, diagnostic: m.UTF8ToString(m._tolp_last_error(playback)) });
    return;
  }
  timeline = m._tolp_timeline_new(playback); // 0 without memory: the playback plays on without
  lastProgress = { at: 0, lookedAheadUs: -1, lengthUs: -2, looking: true };
  if (name) withCString(String(name), (p) => m._tolp_set_name(playback, p));
  keys = scheduled || [];
  const refusedKeys = scheduleKeys();
  report({ type: 'loaded', ok: true, refusedKeys, sha256: m.UTF8ToString(m._tolp_sha256(playback)) }, true);
  wakeLookAhead();
}

function handle(e) {
  const m = module;
  const d = e.data;
  if (d.type === 'load') { load(d); return; }
  if (!m._tolp_loaded(playback)) return;
  switch (d.type) {
    case 'step': // the stepped test mode: straight to the time, as tolp render --at does
      advance(d.atUs, 0);
      positionUs = Math.round(d.atUs);
      report({ type: 'stepped', raw: true }, true);
      break;
    case 'seek': { // to a moment, its sound before it dropped; the element plays on from there
      const result = seekTo(d.atUs);
      report({ type: 'sought', generation: d.generation, atUs: positionUs, dropAudio: true, samplesMixed: Number(m._tolp_samples_mixed(playback)), ...result }, true);
      break;
    }
    case 'frameStep': {
      const target = frameStepTarget(d.direction);
      if (target < 0) {
        postMessage({ type: 'frameStepped', generation: d.generation, ok: false, atUs: positionUs, reason: 'no picture change known there yet' });
        break;
      }
      const result = seekTo(target);
      report({ type: 'frameStepped', generation: d.generation, atUs: positionUs, dropAudio: true, ...result }, true);
      break;
    }
    case 'timeline':
      if (timeline) postMessage({ type: 'timeline', ...timelineProgress() });
      else postMessage({ type: 'timeline', lookedAheadUs: 0, lengthUs: -1, looking: false, memory: 0 });
      break;
    case 'keys':
      postMessage({ type: 'keys', keys: sessionKeys() });
      break;
    case 'saveState': {
      const at = m._malloc(8);
      try {
        if (m._tolp_save_state(playback, at, at + 4) !== 0) {
          postMessage({ type: 'state', generation: d.generation, ok: false, reason: m.UTF8ToString(m._tolp_last_error(playback)) });
          break;
        }
        const state = new Uint8Array(m.HEAPU8.buffer, m.HEAPU32[at >> 2], m.HEAPU32[(at + 4) >> 2]).slice().buffer;
        postMessage({ type: 'state', generation: d.generation, ok: true, state, atUs: positionUs, nowUs: Number(m._tolp_now_us(playback)), keys: sessionKeys() }, [state]);
      } finally { m._free(at); }
      break;
    }
    case 'loadState': {
      const data = new Uint8Array(d.state);
      const pointer = m._malloc(Math.max(1, data.length));
      m.HEAPU8.set(data, pointer);
      const status = m._tolp_restore_state(playback, pointer, data.length);
      m._free(pointer);
      if (status !== 0) {
        postMessage({ type: 'stateLoaded', generation: d.generation, ok: false, reason: m.UTF8ToString(m._tolp_last_error(playback)) });
        break;
      }
      if (Array.isArray(d.keys) && timeline) {
        clearSessionKeys();
        for (const k of d.keys) {
          const hold = k.holdUs >= 0 ? k.holdUs / 1e6 : 0.1;
          withCString(keyPressText({ at: k.atUs / 1e6, name: k.name, hold }), (p) => m._tolp_timeline_add_key(timeline, p));
        }
      }
      positionUs = Math.round(Number.isFinite(d.atUs) ? d.atUs : Number(m._tolp_now_us(playback)));
      wakeLookAhead();
      report({ type: 'stateLoaded', generation: d.generation, ok: true, atUs: positionUs, dropAudio: true }, true);
      break;
    }
    case 'session': { // the session file's text, written by the face
      const texts = (d.keys || []).map((k) => { const b = new TextEncoder().encode(k + '\0'); const p = m._malloc(b.length); m.HEAPU8.set(b, p); return p; });
      const array = m._malloc(Math.max(1, texts.length) * 4);
      texts.forEach((p, i) => { m.HEAPU32[(array >> 2) + i] = p; });
      const json = m._tolp_session_json(playback, array, texts.length);
      texts.forEach((p) => m._free(p));
      m._free(array);
      postMessage(json ? { type: 'session', ok: true, json: m.UTF8ToString(json) } : { type: 'session', ok: false, reason: m.UTF8ToString(m._tolp_last_error(playback)) });
      break;
    }
    case 'loadSession': {
      const bytes = new TextEncoder().encode(String(d.text));
      const status = withBytes(bytes, (p, n) => m._tolp_load_session(playback, p, n, scratch));
      if (status !== 0) {
        postMessage({ type: 'sessionLoaded', generation: d.generation, ok: false, reason: m.UTF8ToString(m._tolp_last_error(playback)) });
        break;
      }
      const positionUs = Number(m.HEAP64[scratch >> 3]);
      adoptFaceLog();
      report({ type: 'sessionLoaded', generation: d.generation, ok: true, positionUs, dropAudio: true }, true);
      break;
    }
    case 'stateFile': {
      if (m._tolp_state_file(playback, scratch, scratch + 4) !== 0) {
        postMessage({ type: 'stateFile', generation: d.generation, ok: false, reason: m.UTF8ToString(m._tolp_last_error(playback)) });
        break;
      }
      const file = new Uint8Array(m.HEAPU8.buffer, m.HEAPU32[scratch >> 2], m.HEAPU32[(scratch + 4) >> 2]).slice().buffer;
      postMessage({ type: 'stateFile', generation: d.generation, ok: true, file }, [file]);
      break;
    }
    case 'loadStateFile': {
      if (withBytes(d.file, (p, n) => m._tolp_load_state_file(playback, p, n)) !== 0) {
        postMessage({ type: 'stateFileLoaded', generation: d.generation, ok: false, reason: m.UTF8ToString(m._tolp_last_error(playback)) });
        break;
      }
      adoptFaceLog();
      report({ type: 'stateFileLoaded', generation: d.generation, ok: true, atUs: positionUs, dropAudio: true }, true);
      break;
    }
    case 'advance': {
      const started = performance.now();
      advanceSlice(d.targetUs);
      ++advances;
      positionUs = Math.round(d.targetUs);
      for (const vk of releaseLater) m._tolp_key(playback, vk, 0);
      releaseLater.clear();
      report({ type: 'advanced', generation: d.generation, busyMillis: performance.now() - started });
      break;
    }
    case 'key': {
      if (Number.isFinite(d.atUs) && d.atUs > positionUs && !m._tolp_paused(playback)) {
        advanceSlice(d.atUs);
        positionUs = Math.round(d.atUs);
      }
      if (timeline) {
        // Into the session's keys, and the playback's schedule made the session's: the key
        // reaches the script exactly as a replay of the keys gives it.
        const code = keyCode(d.name);
        if (code >= 0 && (code < 256 || d.down)) {
          m._tolp_timeline_key(timeline, playback, code, d.down ? 1 : 0);
          wakeLookAhead();
        }
        break;
      }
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
      break;
    }
    case 'paused':
      m._tolp_set_paused(playback, d.paused ? 1 : 0);
      postMessage({ type: 'paused', generation: d.generation, nowUs: Number(m._tolp_now_us(playback)) });
      break;
    case 'restart':
      if (d.scheduled) keys = d.scheduled; // a session replayed: its keys from the start
      m._tolp_restart(playback);
      advances = 0;
      pressedAt.clear();
      releaseLater.clear();
      clearSessionKeys();
      positionUs = 0;
      scheduleKeys();
      wakeLookAhead();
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
