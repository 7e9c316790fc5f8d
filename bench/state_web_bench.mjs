// Saved states in the web module (headless Chromium, a Worker of its own over tolp_web.js): at
// ten moments of the demo, the time tolp_save_state and tolp_restore_state take (median of 40)
// and the state's size, as bench/state_bench.cpp gives them natively. Not part of the test
// suite. Usage: node bench/state_web_bench.mjs (after the build and web/build).
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { demo, launch, requireBrowser, webDir } from '../tests/web/support.mjs';

const modulePath = join(webDir, 'cmake', 'tolp_web.js');
if (!existsSync(modulePath) || !existsSync(demo)) {
  console.error(`state_web_bench: needs ${modulePath} and ${demo}`);
  process.exit(1);
}

// Runs inside the Worker: loads the demo, and at each moment saves and restores 40 times.
const measure = `
createTolpModule().then((m) => {
  onmessage = (e) => {
    const p = m._tolp_new();
    const data = new Uint8Array(e.data);
    const at = m._malloc(data.length);
    m.HEAPU8.set(data, at);
    if (m._tolp_open_bytes(p, at, data.length, 0, 0) !== 0) { postMessage({ error: 'not loaded' }); return; }
    const out = m._malloc(16);
    const rows = [];
    const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
    for (let k = 1; k <= 10; ++k) {
      m._tolp_advance(p, BigInt(k * 550000), 0n, out + 8);
      const saves = [];
      let size = 0;
      let copy = 0;
      for (let i = 0; i < 40; ++i) {
        const t0 = performance.now();
        m._tolp_save_state(p, out, out + 4);
        saves.push(performance.now() - t0);
        size = m.HEAPU32[(out + 4) >> 2];
      }
      copy = m._malloc(size);
      m.HEAPU8.copyWithin(copy, m.HEAPU32[out >> 2], m.HEAPU32[out >> 2] + size);
      const restores = [];
      for (let i = 0; i < 40; ++i) {
        const t0 = performance.now();
        if (m._tolp_restore_state(p, copy, size) !== 0) { postMessage({ error: m.UTF8ToString(m._tolp_last_error(p)) }); return; }
        restores.push(performance.now() - t0);
      }
      m._free(copy);
      rows.push({ moment: k, bytes: size, saveMs: median(saves), restoreMs: median(restores) });
    }
    postMessage({ rows });
  };
  postMessage({ ready: true });
});
`;

const browser = await launch(requireBrowser());
try {
  const page = await browser.newPage();
  await page.goto('about:blank');
  const result = await page.evaluate((source, bytes) => new Promise((resolve) => {
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    worker.onmessage = (e) => {
      if (e.data.ready) worker.postMessage(new Uint8Array(bytes).buffer);
      else resolve(e.data);
    };
  }), readFileSync(modulePath, 'utf8') + '\n' + measure, Array.from(readFileSync(demo)));
  if (result.error) throw new Error(result.error);
  console.log('moment  state bytes  save ms  restore ms');
  for (const r of result.rows) {
    console.log(`${String(r.moment).padStart(6)}  ${String(r.bytes).padStart(11)}  ${r.saveMs.toFixed(3).padStart(7)}  ${r.restoreMs.toFixed(3).padStart(10)}`);
  }
} finally {
  await browser.close();
}
