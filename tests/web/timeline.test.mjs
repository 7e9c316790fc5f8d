// The Worker's timeline protocol in headless Chromium: the Worker (the module and web/worker.js,
// as tolp-player.js starts it) driven by its messages alone. Seeks and frame steps give
// `tolp render --at`'s frames and track, a live key enters the session's keys and a seek back
// drops it, and the look-ahead reports its progress and stops at the end.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { comparePixels, demo, launch, renderPng, renderWav, requireBrowser, webDir } from './support.mjs';

const setup = requireBrowser();
const modulePath = join(webDir, 'cmake', 'tolp_web.js');
if (!existsSync(modulePath)) {
  console.log(`SKIPPED: no ${modulePath} (web/build)`);
  process.exit(77);
}
const workerSource = readFileSync(modulePath, 'utf8') + '\n' + readFileSync(join(new URL('../..', import.meta.url).pathname, 'web', 'worker.js'), 'utf8');

let browser;
let page;
before(async () => {
  browser = await launch(setup);
  page = await browser.newPage();
  await page.goto('about:blank');
  // A Worker and a way to ask it: the next reply of a kind, in order.
  await page.evaluate((source, bytes) => {
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    const waiting = new Map();
    window.progress = [];
    worker.onmessage = (e) => {
      const d = e.data;
      if (d.type === 'timeline') window.progress.push(d);
      const queue = waiting.get(d.type);
      if (queue && queue.length) queue.shift()(d);
    };
    window.ask = (message, kind) => new Promise((resolve) => {
      if (!waiting.has(kind)) waiting.set(kind, []);
      waiting.get(kind).push(resolve);
      worker.postMessage(message);
    });
    window.send = (message) => worker.postMessage(message);
    window.rgba = (frame) => (frame ? Array.from(new Uint8Array(frame)) : null);
    window.samples = (audio) => Array.from(new Float32Array(audio || new ArrayBuffer(0)), (x) => Math.round(x * 32768));
    window.demoBytes = new Uint8Array(bytes).buffer;
  }, workerSource, Array.from(readFileSync(demo)));
  const loaded = await page.evaluate(() => ask({ type: 'load', bytes: demoBytes.slice(0), options: '', scheduled: [] }, 'loaded'));
  assert.ok(loaded.ok, loaded.diagnostic);
});
after(async () => { await browser?.close(); });

/** Waits until the look-ahead has stopped, and gives its last report. */
async function lookedAhead() {
  for (;;) {
    const p = await page.evaluate(() => ask({ type: 'timeline' }, 'timeline'));
    if (!p.looking && p.lengthUs >= 0) return p;
    await new Promise((r) => setTimeout(r, 100));
  }
}

function expectFrame(rgba, at, args = []) {
  assert.ok(rgba, `a frame at ${at} s`);
  const expected = renderPng((at).toFixed(6), args);
  const { differing, first } = comparePixels(expected.rgba, rgba);
  assert.equal(differing, 0, `at ${at} s: ${differing} pixels differ, the first at (${first % 640}, ${Math.floor(first / 640)})`);
}

test('the look-ahead finds the length, says how far it is, and then stops', async () => {
  const p = await lookedAhead();
  assert.ok(p.lengthUs > 10e6, `the length ${p.lengthUs}`);
  assert.equal(p.lookedAheadUs, p.lengthUs);
  assert.ok(p.memory > 0 && p.memory < 64 * 1024 * 1024);
  const reports = await page.evaluate(() => window.progress.filter((r) => r.looking !== undefined).length);
  assert.ok(reports >= 2, 'progress was reported as it went');
  // Nothing more is reported once stopped: no slice runs.
  const before = await page.evaluate(() => window.progress.length);
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await page.evaluate(() => window.progress.length), before);
});

test('seeks anywhere give tolp render --at\'s frame and then its track, sample for sample', async () => {
  await lookedAhead();
  const track = renderWav([]);
  for (const at of [9.3, 1.7, 14.45, 0.2, 5.2, 12.0]) {
    const got = await page.evaluate((t) => ask({ type: 'seek', atUs: t, generation: 1 }, 'sought').then((d) => ({ ok: d.ok, atUs: d.atUs, from: d.samplesMixed, frame: rgba(d.frame) })), Math.round(at * 1e6));
    assert.ok(got.ok);
    assert.equal(got.atUs, Math.round(at * 1e6));
    expectFrame(got.frame, at);
    // The sound from there, in two advances.
    const sound = await page.evaluate(async (t) => {
      const a = await ask({ type: 'advance', targetUs: t + 200000, generation: 1 }, 'advanced');
      const b = await ask({ type: 'advance', targetUs: t + 500000, generation: 1 }, 'advanced');
      return [...samples(a.audio), ...samples(b.audio)];
    }, Math.round(at * 1e6));
    assert.ok(sound.length > 10000, `${sound.length} samples after ${at} s`);
    const want = Array.from(track.slice(got.from, got.from + sound.length));
    let first = -1;
    for (let i = 0; i < want.length && first < 0; ++i) if (want[i] !== sound[i]) first = i;
    assert.equal(first, -1, `after a seek to ${at} s the sound differs from sample ${got.from + first}`);
  }
});

test('frame steps go from picture change to picture change, each the renderer\'s frame', async () => {
  await lookedAhead();
  await page.evaluate(() => { send({ type: 'paused', paused: true, generation: 1 }); return ask({ type: 'seek', atUs: 4000000, generation: 1 }, 'sought'); });
  const forward = [];
  for (let i = 0; i < 10; ++i) {
    const d = await page.evaluate(() => ask({ type: 'frameStep', direction: 'next', generation: 1 }, 'frameStepped').then((r) => ({ ok: r.ok, atUs: r.atUs, frame: rgba(r.frame) })));
    assert.ok(d.ok);
    if (forward.length) assert.ok(d.atUs > forward[forward.length - 1].atUs);
    assert.ok(d.frame, 'a step shows a frame');
    forward.push(d);
  }
  for (const d of forward.slice(0, 4)) expectFrame(d.frame, d.atUs / 1e6);
  const back = [];
  for (let i = 0; i < 9; ++i) {
    back.push(await page.evaluate(() => ask({ type: 'frameStep', direction: 'previous', generation: 1 }, 'frameStepped').then((r) => r.atUs)));
  }
  assert.deepEqual(back, forward.slice(0, 9).reverse().map((d) => d.atUs));
  await page.evaluate(() => send({ type: 'paused', paused: false, generation: 1 }));
});

test('a live key enters the session\'s keys, plays as --key replays it, and a seek back drops it', async () => {
  await page.evaluate(() => ask({ type: 'seek', atUs: 11000000, generation: 1 }, 'sought'));
  await page.evaluate(async () => {
    await ask({ type: 'advance', targetUs: 11100000, generation: 1 }, 'advanced');
    send({ type: 'key', name: 'space', down: true });
    await ask({ type: 'advance', targetUs: 11250000, generation: 1 }, 'advanced');
    send({ type: 'key', name: 'space', down: false });
    await ask({ type: 'advance', targetUs: 13000000, generation: 1 }, 'advanced');
  });
  const { keys } = await page.evaluate(() => ask({ type: 'keys' }, 'keys'));
  assert.equal(keys.length, 1);
  assert.equal(keys[0].name, 'space');
  assert.ok(keys[0].holdUs > 0);
  const key = ['--key', `${(keys[0].atUs / 1e6).toFixed(6)}:space:${(keys[0].holdUs / 1e6).toFixed(6)}`];
  // The course with the key: the look-ahead ran it again, and a seek there is the replay's frame.
  await lookedAhead();
  const at = await page.evaluate(() => ask({ type: 'seek', atUs: 13300000, generation: 1 }, 'sought').then((d) => rgba(d.frame)));
  expectFrame(at, 13.3, key);
  await page.evaluate(() => ask({ type: 'seek', atUs: 10000000, generation: 1 }, 'sought'));
  assert.equal((await page.evaluate(() => ask({ type: 'keys' }, 'keys'))).keys.length, 0);
});

test('a saved state loads back to the same moment', async () => {
  const saved = await page.evaluate(async () => {
    await ask({ type: 'seek', atUs: 6500000, generation: 1 }, 'sought');
    const s = await ask({ type: 'saveState', generation: 1 }, 'state');
    await ask({ type: 'seek', atUs: 1000000, generation: 1 }, 'sought');
    const l = await ask({ type: 'loadState', state: s.state, keys: s.keys, atUs: s.atUs, generation: 1 }, 'stateLoaded');
    return { ok: s.ok && l.ok, atUs: l.atUs, frame: rgba(l.frame) };
  });
  assert.ok(saved.ok);
  assert.equal(saved.atUs, 6500000);
  expectFrame(saved.frame, 6.5);
});
