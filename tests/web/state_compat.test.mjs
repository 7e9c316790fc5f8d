// Saved states between the native build and the web module (the Worker, in headless Chromium):
// a state the native C face saves (zlib's stream, through the Python package over libtolp.so)
// restores in the Worker, and one the Worker saves (the core's own deflater) restores natively;
// either way the run goes on to the same picture as the run never saved, and the Worker's state
// is compressed about as well as the native one.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { buildDir, demo, launch, requireBrowser, sourceDir, webDir } from './support.mjs';

const setup = requireBrowser();
const modulePath = join(webDir, 'cmake', 'tolp_web.js');
const library = join(buildDir, 'libtolp.so');
for (const needed of [modulePath, library, demo]) {
  if (!existsSync(needed)) {
    console.log(`SKIPPED: no ${needed}`);
    process.exit(77);
  }
}
const workerSource = readFileSync(modulePath, 'utf8') + '\n' + readFileSync(join(sourceDir, 'web', 'worker.js'), 'utf8');

const kSavedAt = 3.3; // seconds: mid-run, with pictures and a sound going
const kLookedAt = 4.4;

// The native side, through the Python package: `save` writes the state at kSavedAt, `frame`
// restores a state (or none) and writes the RGB picture at kLookedAt.
const kNative = `
import sys, tolp
mode, demo, state, out = sys.argv[1:5]
with tolp.open(demo) as p:
    if mode == "save":
        p.frame(${kSavedAt})
        open(out, "wb").write(p.save_state())
    else:
        if state != "-":
            p.restore_state(open(state, "rb").read())
        open(out, "wb").write(p.frame(${kLookedAt}).tobytes())
`;

const work = mkdtempSync(join(tmpdir(), 'tolp-state-compat-'));
function native(mode, state = '-') {
  const out = join(work, `${mode}-${Math.random().toString(36).slice(2)}`);
  const run = spawnSync('/usr/bin/python3', ['-c', kNative, mode, demo, state, out], {
    env: { ...process.env, PYTHONPATH: join(sourceDir, 'python'), TOLP_LIBRARY: library },
    encoding: 'utf8',
  });
  assert.equal(run.status, 0, run.stderr);
  return readFileSync(out);
}

/** RGBA (the Worker's frame) as RGB (the package's). */
function rgb(rgba) {
  const out = Buffer.alloc((rgba.length / 4) * 3);
  for (let i = 0, o = 0; i < rgba.length; i += 4) {
    out[o++] = rgba[i];
    out[o++] = rgba[i + 1];
    out[o++] = rgba[i + 2];
  }
  return out;
}

let browser;
let page;
before(async () => {
  browser = await launch(setup);
  page = await browser.newPage();
  await page.goto('about:blank');
  await page.evaluate((source, bytes) => {
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    const waiting = new Map();
    worker.onmessage = (e) => {
      const queue = waiting.get(e.data.type);
      if (queue && queue.length) queue.shift()(e.data);
    };
    window.ask = (message, kind) => new Promise((resolve) => {
      if (!waiting.has(kind)) waiting.set(kind, []);
      waiting.get(kind).push(resolve);
      worker.postMessage(message);
    });
    window.demoBytes = new Uint8Array(bytes).buffer;
    window.load = () => ask({ type: 'load', bytes: demoBytes.slice(0), options: '', scheduled: [] }, 'loaded');
    window.stepTo = async (atUs) => {
      const d = await ask({ type: 'step', atUs }, 'stepped');
      return Array.from(new Uint8Array(d.frame));
    };
  }, workerSource, Array.from(readFileSync(demo)));
});
after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

test('a state the native build saved restores in the web module', async () => {
  const state = native('save');
  const statePath = join(work, 'native.state');
  writeFileSync(statePath, state);
  const expected = native('frame');
  assert.deepEqual(native('frame', statePath), expected, 'the native run restored from its own state');
  const result = await page.evaluate(async (bytes, atUs) => {
    const loaded = await load();
    if (!loaded.ok) return { error: loaded.diagnostic };
    const restored = await ask({ type: 'loadState', generation: 1, state: new Uint8Array(bytes).buffer }, 'stateLoaded');
    if (!restored.ok) return { error: restored.reason };
    return { frame: await stepTo(atUs) };
  }, Array.from(state), kLookedAt * 1e6);
  assert.equal(result.error, undefined);
  assert.ok(rgb(result.frame).equals(expected), 'the web run restored from the native state shows another picture');
});

test('a state the web module saved restores natively, compressed about as well', async (t) => {
  const saved = await page.evaluate(async (atUs) => {
    const loaded = await load();
    if (!loaded.ok) return { error: loaded.diagnostic };
    await stepTo(atUs);
    const s = await ask({ type: 'saveState', generation: 2 }, 'state');
    if (!s.ok) return { error: s.reason };
    return { state: Array.from(new Uint8Array(s.state)) };
  }, kSavedAt * 1e6);
  assert.equal(saved.error, undefined);
  const state = Buffer.from(saved.state);
  const statePath = join(work, 'web.state');
  writeFileSync(statePath, state);
  assert.ok(native('frame', statePath).equals(native('frame')), 'the native run restored from the web state shows another picture');
  const nativeState = native('save');
  t.diagnostic(`state bytes at ${kSavedAt} s: web ${state.length}, native ${nativeState.length}`);
  assert.ok(state.length <= nativeState.length * 1.5,
    `the web state takes ${state.length} bytes, the native one ${nativeState.length}`);
});
