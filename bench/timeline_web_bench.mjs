// The web Worker's timeline in headless Chromium (not part of the test suite): on a 10-minute
// presentation whose picture changes at every frame, the look-ahead's time to its end and its
// memory, the seek latency from the request to the new frame received (p50/p99), and the CPU of
// the browser process tree once the look-ahead has stopped. Usage: node bench/timeline_web_bench.mjs
// (after the build and web/build).
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, requireBrowser, sleep, sourceDir, tolp, webDir } from '../tests/web/support.mjs';

/** The presentation: boxes drawn at random every 30 ms over a looping sound, 599.7 s, a halt. */
function tenMinutes() {
  const dir = mkdtempSync(join(tmpdir(), 'tolp-timeline-bench-'));
  writeFileSync(join(dir, 'script.txt'),
    'pc 0,0.\ntc\n[19990 =@1,r600\n=@2,r380\nbox@1,@2,@1+39,@2+19,r2,r2,r2,r2\nt3c\n]\n\\\n');
  copyFileSync(join(sourceDir, 'examples', 'demo', 'hum.wav'), join(dir, 'hum.wav'));
  writeFileSync(join(dir, 'presentation.json'), JSON.stringify({
    first_number: 1, time_scale: 100, mark_number: 1, blocks: [['Timeline benchmark']],
    script: 'script.txt', graphics: [], sounds: [{ file: 'hum.wav', format: 'raw' }],
  }));
  const out = join(dir, 'ten-minutes.tlp');
  execFileSync(tolp, ['pack', dir, '-o', out]);
  return readFileSync(out);
}

function treeTicks(rootPid) {
  const parent = new Map();
  const ticks = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(+entry, +fields[1]);
      ticks.set(+entry, +fields[11] + +fields[12]);
    } catch { /* gone meanwhile */ }
  }
  let total = 0;
  for (const [pid, t] of ticks) {
    for (let p = pid; p > 1; p = parent.get(p)) if (p === rootPid) { total += t; break; }
  }
  return total;
}

const setup = requireBrowser();
const bytes = tenMinutes();
const workerSource = readFileSync(join(webDir, 'cmake', 'tolp_web.js'), 'utf8') + '\n' + readFileSync(join(sourceDir, 'web', 'worker.js'), 'utf8');
const browser = await launch(setup);
try {
  const page = await browser.newPage();
  await page.goto('about:blank');
  const result = await page.evaluate(async (source, file) => {
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    const waiting = new Map();
    let last = null;
    worker.onmessage = (e) => {
      if (e.data.type === 'timeline') last = e.data;
      const q = waiting.get(e.data.type);
      if (q && q.length) q.shift()(e.data);
    };
    const ask = (message, kind) => new Promise((resolve) => {
      if (!waiting.has(kind)) waiting.set(kind, []);
      waiting.get(kind).push(resolve);
      worker.postMessage(message);
    });
    const started = performance.now();
    const loaded = await ask({ type: 'load', bytes: new Uint8Array(file).buffer, options: '', scheduled: [] }, 'loaded');
    if (!loaded.ok) return { error: loaded.diagnostic };
    while (!last || last.looking) await new Promise((r) => setTimeout(r, 50));
    const lookAheadSeconds = (performance.now() - started) / 1000;
    const ms = [];
    let seed = 5;
    for (let i = 0; i < 200; ++i) {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      const at = Math.floor((seed / 2147483648) * 599e6);
      const t0 = performance.now();
      const d = await ask({ type: 'seek', atUs: at, generation: 1 }, 'sought');
      ms.push(performance.now() - t0);
      if (!d.ok) return { error: d.reason };
    }
    ms.sort((a, b) => a - b);
    window.stopped = last;
    return {
      lookAheadSeconds, lengthUs: last.lengthUs, memoryMB: last.memory / 1048576,
      p50: ms[Math.floor(ms.length * 0.5)], p99: ms[Math.floor(ms.length * 0.99)], max: ms[ms.length - 1],
    };
  }, workerSource, Array.from(bytes));
  if (result.error) throw new Error(result.error);
  // Once stopped (the seeks above start no look-ahead: the course is the same), nothing runs.
  const root = browser.process().pid;
  const a = treeTicks(root);
  const t0 = performance.now();
  await sleep(5000);
  const cpu = ((treeTicks(root) - a) / 100 / ((performance.now() - t0) / 1000)) * 100;
  console.log(`look-ahead to the end of ${(result.lengthUs / 1e6).toFixed(1)} s: ${result.lookAheadSeconds.toFixed(2)} s; ` +
    `timeline memory ${result.memoryMB.toFixed(1)} MB`);
  console.log(`seek latency, request to frame received (200 seeks): p50 ${result.p50.toFixed(1)} ms, p99 ${result.p99.toFixed(1)} ms, max ${result.max.toFixed(1)} ms`);
  console.log(`CPU of the browser process tree after the look-ahead stopped: ${cpu.toFixed(2)} % of one core`);
} finally {
  await browser.close();
}
