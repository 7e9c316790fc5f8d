// The element embedded in pages of one's own: a poster until played, no Worker before play(),
// the bytes given by a plain <script> file on a page opened from disk (which cannot fetch), and
// play() called from the host page's own click handler.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  comparePixels, damagedPresentation, demo, launch, renderPng, requireBrowser, screenshotDir, tolp, webDir,
} from './support.mjs';

const setup = requireBrowser();
let browser;
let site;
before(async () => {
  // Opened from disk under the browser's default rules: no fetch, no module scripts.
  browser = await launch(setup, ['--autoplay-policy=no-user-gesture-required'], { fileAccess: false });
  site = mkdtempSync(join(tmpdir(), 'tolp-embed-'));
  copyFileSync(join(webDir, 'tolp-player.js'), join(site, 'tolp-player.js'));
  execFileSync(tolp, ['render', demo, '-o', join(site, 'poster.png'), '--at', '7.2', '--quiet']);
  writeFileSync(join(site, 'demo-bytes.js'), `const demoBytes = "${readFileSync(demo).toString('base64')}";\n`);
  writeFileSync(join(site, 'data.js'), `TolpPlayer.provideBytes("${readFileSync(demo).toString('base64')}");\n`);
  writeFileSync(join(site, 'lazy.html'), `<!doctype html><html lang="en"><meta charset="utf-8"><title>Lazy</title>
<body><script src="tolp-player.js"></script>
<tolp-player id="p" bytes-src="data.js" name="demo.tlp" poster="poster.png" controls></tolp-player>
<tolp-player id="q" bytes-src="missing.js" name="gone.tlp"></tolp-player></body></html>`);
  writeFileSync(join(site, 'item.html'), `<!doctype html><html lang="en"><meta charset="utf-8"><title>Item</title>
<body><h1>Demo</h1>
<script src="tolp-player.js"></script><script src="demo-bytes.js"></script>
<tolp-player id="p" poster="poster.png" width="480" controls></tolp-player>
<button id="host-play">Play it</button>
<script>
  const p = document.getElementById('p');
  p.setBytes(demoBytes, 'demo.tlp');
  document.getElementById('host-play').addEventListener('click', () => p.play());
</script></body></html>`);
});
after(async () => { await browser?.close(); });

/** Counts the Workers the page starts. */
const countWorkers = () => {
  window.__workers = 0;
  const Original = window.Worker;
  window.Worker = class extends Original {
    constructor(...args) { super(...args); ++window.__workers; }
  };
};

const look = (page) => page.evaluate(() => {
  const p = document.getElementById('p');
  const poster = p.shadowRoot.querySelector('.poster');
  return {
    state: p.state, error: p.error, time: p.currentTime, workers: window.__workers,
    poster: !poster.hidden && poster.complete && poster.naturalWidth, posterRect: poster.getBoundingClientRect().width,
  };
});

test('a poster shows and no Worker starts until the host page\'s own button plays bytes from a plain script', async () => {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(countWorkers);
  await page.setViewport({ width: 700, height: 500 });
  await page.goto('file://' + join(site, 'item.html'));
  await page.waitForFunction(() => {
    const poster = document.getElementById('p').shadowRoot.querySelector('.poster');
    return poster.complete && poster.naturalWidth > 0;
  });
  await new Promise((r) => setTimeout(r, 300));
  const before = await look(page);
  assert.equal(before.state, 'idle');
  assert.equal(before.workers, 0, 'no Worker before play');
  assert.equal(before.poster, 640, 'the poster shows');
  assert.ok(before.posterRect > 400, 'the poster fills the screen');
  await page.screenshot({ path: join(screenshotDir(), 'embed_poster.png') });
  await page.click('#host-play');
  await page.waitForFunction(() => document.getElementById('p').currentTime > 0.5, { timeout: 20000 });
  const playing = await look(page);
  assert.equal(playing.state, 'playing', playing.error);
  assert.equal(playing.workers, 1);
  assert.equal(playing.poster, false, 'the poster is gone once played');
  await page.close();
});

test('bytes that are not base64 and a src on a page opened from disk say what is wrong', async () => {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(countWorkers);
  await page.goto('file://' + join(site, 'item.html'));
  const reasons = await page.evaluate(async () => {
    const p = document.getElementById('p');
    p.setBytes('not base64 at all!', 'x.tlp');
    await p.play();
    const first = p.error;
    p.setBytes(new Uint8Array([1, 2, 3]), 'three.tlp');
    await p.play();
    return [first, p.error, window.__workers];
  });
  assert.equal(reasons[0], 'x.tlp: not a presentation: the bytes given are not base64');
  assert.match(reasons[1], /^three\.tlp: /);
  assert.equal(reasons[2], 1, 'only the bytes that were base64 reached a Worker');
  await page.close();
});

test('bytes-src: the plain script that gives the bytes is read only when played', async () => {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(countWorkers);
  const requested = [];
  page.on('request', (r) => requested.push(r.url().split('/').pop()));
  await page.goto('file://' + join(site, 'lazy.html'));
  await new Promise((r) => setTimeout(r, 300));
  const read = async () => requested;
  assert.ok(requested.includes('poster.png'), 'the poster is read');
  assert.ok(!(await read()).includes('data.js'), 'nothing read before play');
  assert.equal((await look(page)).state, 'idle');
  await (await page.evaluateHandle(() => document.getElementById('p').shadowRoot.querySelector('.play'))).click();
  await page.waitForFunction(() => document.getElementById('p').currentTime > 0.3, { timeout: 20000 });
  assert.ok((await read()).includes('data.js'));
  assert.equal((await look(page)).workers, 1);
  const missing = await page.evaluate(async () => {
    const q = document.getElementById('q');
    await q.play();
    return q.error;
  });
  assert.equal(missing, 'gone.tlp: Cannot fetch missing.js');
  await page.close();
});

test('start: played from a moment; play and pause events', async () => {
  const page = await browser.newPage();
  await page.goto('file://' + join(site, 'item.html'));
  const seen = await page.evaluate(async () => {
    const p = document.getElementById('p');
    const events = [];
    for (const kind of ['play', 'pause']) p.addEventListener(kind, (e) => events.push(kind + '@' + Math.floor(e.detail.time)));
    p.setAttribute('start', '7.2');
    p.setBytes(demoBytes, 'demo.tlp');
    await p.play();
    const first = p.currentTime;
    p.pause();
    return { first, events, state: p.state };
  });
  assert.ok(seen.first >= 7.2 && seen.first < 7.6, `from ${seen.first} s`);
  assert.deepEqual(seen.events, ['play@7', 'pause@7']);
  await page.close();
});

test('a file that cannot be loaded beeps with the desktop player\'s tone', async () => {
  const page = await browser.newPage();
  await page.goto('file://' + join(site, 'item.html'));
  await page.mouse.click(2, 2); // a gesture: the page's sound is there
  const bad = readFileSync(damagedPresentation()).toString('base64');
  const beep = await page.evaluate(async (b64) => {
    const p = document.getElementById('p');
    p.setBytes(b64, 'damaged.tlp');
    await p.play();
    const s = p.lastBeep;
    return { beeps: p.beeps, state: p.state, length: s.length, signs: [0, 15, 16, 30, 31, 46].map((i) => Math.sign(s[i])), peak: Math.max(...s) };
  }, bad);
  assert.equal(beep.state, 'error');
  assert.equal(beep.beeps, 1);
  assert.equal(beep.length, 4410, '100 ms');
  // 1440 Hz: a half period is 15.3 samples.
  assert.deepEqual(beep.signs, [1, 1, -1, -1, 1, -1]);
  assert.ok(Math.abs(beep.peak - 6000 / 32768) < 1e-6);
  await page.close();
});
