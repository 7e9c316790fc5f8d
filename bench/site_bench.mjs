// The pages of `tolp site` in headless Chromium, served from localhost: an index of 100,000
// items (generated facts over the thumbnails of a real site), an item page's player, and the
// transfer size of an item page.
// Usage: node bench/site_bench.mjs SITE   (a site made by `tolp site`, as bench/site_bench.sh does)
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { gzipSync } from 'node:zlib';
import vm from 'node:vm';

const site = process.argv[2];
if (!site) { console.error('usage: node bench/site_bench.mjs SITE'); process.exit(1); }
const sourceDir = new URL('..', import.meta.url).pathname;
const require = createRequire(join(sourceDir, 'web', 'package.json'));
const puppeteer = require('puppeteer-core');

// ---- The real site's items, and an index of 100,000 made from them.
const real = [];
const sandbox = { tolpIndex: { piece: (order, k, records) => { if (order === 'name') real.push(...records); }, meta() {} } };
for (const f of readdirSync(join(site, 'index')).filter((n) => n.startsWith('name-')).sort()) {
  vm.runInNewContext(readFileSync(join(site, 'index', f), 'utf8'), sandbox);
}
const kItems = 100000;
const kPiece = 500;
const big = mkdtempSync(join(tmpdir(), 'tolp-site-bench-'));
cpSync(join(site, 'assets'), join(big, 'assets'), { recursive: true });
symlinkSync(join(site, 'items'), join(big, 'items'));
mkdirSync(join(big, 'index'));
let seed = 12345;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const words = ['spring', 'night', 'garden', 'demo', 'title', 'moon', 'festival', 'train', 'sea', 'snow', 'クリスマス', '夏祭り'];
const records = [];
for (let i = 0; i < kItems; ++i) {
  const r = real[i % real.length];
  const name = words[Math.floor(random() * words.length)] + '-' + words[Math.floor(random() * words.length)] + '-' + String(i).padStart(6, '0') + '.tlp';
  const date = new Date(Date.UTC(1995, 0, 1) + Math.floor(random() * 3650) * 86400000).toISOString().slice(0, 10);
  records.push([r[0], name, random() < 0.1 ? -1 : Math.round(random() * 6000) / 10, Math.floor(20000 + random() * 3e6), date, random() < 0.05 ? 1 : 0]);
}
const orders = {
  name: (a, b) => (a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0),
  duration: (a, b) => (a[2] < 0 ? 1e18 : a[2]) - (b[2] < 0 ? 1e18 : b[2]) || orders.name(a, b),
  size: (a, b) => a[3] - b[3] || orders.name(a, b),
  date: (a, b) => (a[4] < b[4] ? -1 : a[4] > b[4] ? 1 : orders.name(a, b)),
};
for (const [order, compare] of Object.entries(orders)) {
  const sorted = records.slice().sort(compare);
  for (let k = 0; k * kPiece < kItems; ++k) {
    writeFileSync(join(big, 'index', `${order}-${String(k).padStart(4, '0')}.js`),
      `tolpIndex.piece(${JSON.stringify(order)},${k},${JSON.stringify(sorted.slice(k * kPiece, (k + 1) * kPiece))});\n`);
  }
}
writeFileSync(join(big, 'index', 'meta.js'), `tolpIndex.meta(${JSON.stringify({ count: kItems, piece: kPiece, flagged: records.filter((r) => r[5]).length })});\n`);
writeFileSync(join(big, 'index.html'), readFileSync(join(site, 'index.html'), 'utf8').replace(/\d[\d,]* presentations/, '100,000 presentations'));

// ---- A plain static server (no special headers) on localhost.
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.gif': 'image/gif' };
const server = createServer((req, res) => {
  const path = join(big, decodeURIComponent(new URL(req.url, 'http://x').pathname));
  try {
    const body = readFileSync(path);
    res.writeHead(200, { 'Content-Type': types[extname(path)] || 'application/octet-stream' });
    res.end(body);
  } catch {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}/`;

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--mute-audio', '--autoplay-policy=no-user-gesture-required'],
});
const quantile = (values, q) => { const s = values.slice().sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
try {
  // The index: first paint of the grid, then a scroll to the end frame by frame.
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  // The index's own work in each animation frame: its callbacks timed.
  await page.evaluateOnNewDocument(() => {
    const raf = window.requestAnimationFrame.bind(window);
    window.__work = [];
    window.requestAnimationFrame = (f) => raf((t) => { const t0 = performance.now(); f(t); window.__work.push(performance.now() - t0); });
  });
  await page.goto(base + 'index.html', { waitUntil: 'domcontentloaded' });
  const painted = await (await page.waitForFunction(() => {
    const names = [...document.querySelectorAll('.card:not([hidden]) .name')];
    return names.length > 0 && names.every((n) => n.textContent.trim()) ? performance.now() : 0;
  }, { polling: 'raf', timeout: 30000 })).jsonValue();
  const fcp = await page.evaluate(() => (performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime || 0);
  // A reader's pace first: 400 px a frame for 600 frames (4 screens a second).
  const steady = await page.evaluate(() => new Promise((resolve) => {
    const intervals = [];
    let last = 0;
    const step = () => {
      const now = performance.now();
      if (last) intervals.push(now - last);
      last = now;
      if (intervals.length >= 600) { scrollTo(0, 0); resolve(intervals); return; }
      scrollBy(0, 400);
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }));
  await page.evaluate(() => { window.__work = []; });
  const scroll = await page.evaluate(() => new Promise((resolve) => {
    const intervals = [];
    let last = 0;
    const step = () => {
      const now = performance.now();
      if (last) intervals.push(now - last);
      last = now;
      const end = document.documentElement.scrollHeight - innerHeight;
      if (scrollY >= end - 1) { resolve({ intervals, frames: intervals.length }); return; }
      scrollBy(0, 4000);
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }));
  const work = await page.evaluate(() => window.__work);
  await page.waitForFunction(() => [...document.querySelectorAll('.card:not([hidden]) .name')].every((n) => n.textContent.trim()), { timeout: 30000 });
  const bottom = await page.evaluate(() => Math.ceil(scrollY + innerHeight) >= document.documentElement.scrollHeight);
  const metrics = await page.metrics();
  const search = await page.evaluate(async () => {
    const t0 = performance.now();
    const input = document.getElementById('search');
    input.value = 'festival-moon';
    input.dispatchEvent(new Event('input'));
    await new Promise((r) => { const w = () => (document.getElementById('status').textContent.startsWith('Searching') || !document.getElementById('status').textContent ? requestAnimationFrame(w) : r()); w(); });
    return { ms: performance.now() - t0, status: document.getElementById('status').textContent };
  });
  console.log(`index of 100,000 items: grid painted ${painted.toFixed(0)} ms after navigation (first contentful paint ${fcp.toFixed(0)} ms)`);
  console.log(`  scrolling 400 px a frame (600 frames): frame time p50 ${quantile(steady, 0.5).toFixed(1)} ms, p99 ${quantile(steady, 0.99).toFixed(1)} ms, ${steady.filter((t) => t > 25).length} frames dropped`);
  console.log(`  scroll to the end, 4000 px a frame: ${scroll.frames} frames, frame time p50 ${quantile(scroll.intervals, 0.5).toFixed(1)} ms, p99 ${quantile(scroll.intervals, 0.99).toFixed(1)} ms, max ${Math.max(...scroll.intervals).toFixed(1)} ms, ${scroll.intervals.filter((t) => t > 25).length} frames dropped (over 25 ms)${bottom ? '' : ' (did not reach the end)'}`);
  console.log(`  the index's script work per animation callback while scrolling: p50 ${quantile(work, 0.5).toFixed(2)} ms, p99 ${quantile(work, 0.99).toFixed(2)} ms, max ${Math.max(...work).toFixed(2)} ms`);
  console.log(`  page memory after the scroll: JS heap ${(metrics.JSHeapUsedSize / 1048576).toFixed(1)} MB used of ${(metrics.JSHeapTotalSize / 1048576).toFixed(1)} MB, ${metrics.Nodes} DOM nodes`);
  console.log(`  search "festival-moon" after the scroll (the pieces of the order read): ${search.ms.toFixed(0)} ms, ${search.status}`);
  await page.close();
  const fresh = await browser.newPage();
  await fresh.goto(base + 'index.html', { waitUntil: 'load' });
  const cold = await fresh.evaluate(async () => {
    const t0 = performance.now();
    const input = document.getElementById('search');
    input.value = 'festival-moon';
    input.dispatchEvent(new Event('input'));
    let first = 0;
    await new Promise((r) => {
      const w = () => {
        const s = document.getElementById('status').textContent;
        if (!first && document.querySelector('.card:not([hidden]) .name')) first = performance.now() - t0;
        if (s && !s.startsWith('Searching')) r(); else requestAnimationFrame(w);
      };
      w();
    });
    return { first, all: performance.now() - t0 };
  });
  console.log(`  the same search on a page just opened: first matches shown ${cold.first.toFixed(0)} ms, all 200 pieces read and searched ${cold.all.toFixed(0)} ms`);
  await fresh.close();

  // An item page: the player ready (defined, its poster shown, idle) after navigation, and
  // from the play click to a running playback.
  const slug = real.find((r) => r[1].startsWith('demo'))[0];
  const ready = [];
  const started = [];
  for (let i = 0; i < 5; ++i) {
    const item = await browser.newPage();
    await item.goto(base + 'items/' + slug + '.html', { waitUntil: 'domcontentloaded' });
    ready.push(await (await item.waitForFunction(() => {
      const p = document.getElementById('player');
      return p && customElements.get('tolp-player') && p.state === 'idle' ? performance.now() : 0;
    }, { polling: 'raf' })).jsonValue());
    const t = await item.evaluate(async () => {
      const p = document.getElementById('player');
      const t0 = performance.now();
      p.play();
      await new Promise((r) => { const w = () => (p.currentTime > 0 ? r() : requestAnimationFrame(w)); w(); });
      return { load: p.loadMillis };
    });
    started.push(t);
    await item.close();
  }
  console.log(`item page: player ready ${quantile(ready, 0.5).toFixed(0)} ms after navigation (median of 5, max ${Math.max(...ready).toFixed(0)} ms)`);
  console.log(`  play(): bytes read, Worker and module started, presentation loaded in ${quantile(started.map((s) => s.load), 0.5).toFixed(0)} ms (median of 5)`);

  // Transfer size of an item page with its player, gzipped (the poster aside; the bytes are read
  // only when played).
  const gz = (p) => gzipSync(readFileSync(p), { level: 9 }).length;
  const parts = { 'item page': join(site, 'items', slug + '.html'), 'site.css': join(site, 'assets', 'site.css'),
    'item.js': join(site, 'assets', 'item.js'), 'tolp-player.js': join(site, 'assets', 'tolp-player.js') };
  let sum = 0;
  const shown = [];
  for (const [name, p] of Object.entries(parts)) { const n = gz(p); sum += n; shown.push(`${name} ${(n / 1024).toFixed(1)}`); }
  console.log(`item page with its player, gzipped: ${(sum / 1024).toFixed(1)} KB (${shown.join(', ')} KB); when played, data.js ${(gz(join(site, 'items', slug, 'data.js')) / 1024).toFixed(1)} KB; poster ${(statSync(join(site, 'items', slug, 'poster.png')).size / 1024).toFixed(1)} KB`);
} finally {
  await browser.close();
  server.close();
  rmSync(big, { recursive: true, force: true });
}
