// What the browser tests share: headless Chromium through puppeteer-core, the paths of the
// build, reference renders by `tolp render`, and a reader of the indexed PNGs it writes.
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';

export const sourceDir = process.env.TOLP_SOURCE_DIR || new URL('../..', import.meta.url).pathname;
export const buildDir = process.env.TOLP_BUILD_DIR || join(sourceDir, 'build');
export const webDir = process.env.TOLP_WEB_DIR || join(buildDir, 'web');
export const demo = join(buildDir, 'demo.tlp');
export const tolp = join(buildDir, 'tolp');

const kChromiumCandidates = [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser'];

/** puppeteer-core and Chromium, or the reason the tests cannot run here. */
export function browserSetup() {
  const chromium = kChromiumCandidates.find((p) => p && existsSync(p));
  if (!chromium) return { skip: 'Chromium is not installed (scripts/install-deps installs it)' };
  let puppeteer;
  try {
    const require = createRequire(join(sourceDir, 'web', 'package.json'));
    puppeteer = require('puppeteer-core');
  } catch {
    return { skip: 'puppeteer-core is not installed (npm ci in web/, done by scripts/install-deps)' };
  }
  if (!existsSync(join(webDir, 'tolp.html'))) return { skip: `no ${webDir}/tolp.html (make web)` };
  return { chromium, puppeteer };
}

/** Ends the test file with ctest's skip code and a message when the browser cannot be had. */
export function requireBrowser() {
  const setup = browserSetup();
  if (setup.skip) {
    console.log(`SKIPPED: ${setup.skip}`);
    process.exit(77);
  }
  return setup;
}

export async function launch(setup, extraArgs = [], { fileAccess = true } = {}) {
  return setup.puppeteer.launch({
    executablePath: setup.chromium,
    headless: true,
    // A fresh profile each time (puppeteer's own temporary one), nothing fetched in the background;
    // the sandbox left off only as root, where Chromium cannot start it.
    args: ['--headless=new', ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []), '--disable-gpu',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
      ...(fileAccess ? ['--allow-file-access-from-files'] : []), '--mute-audio', ...extraArgs],
  });
}

export function pageUrl(query = '') {
  return 'file://' + join(webDir, 'tolp.html') + (query ? '?' + query : '');
}

/** Opens a file in the page's player through its file button. */
export async function openFile(page, path) {
  const input = await page.$('#file');
  await input.uploadFile(path);
}

/** Waits until the page's player is in one of the states. */
/** Waits `ms` milliseconds. */
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The script time the page's player shows, in seconds. */
export function currentTime(page) {
  return page.evaluate(() => document.getElementById('player').currentTime);
}

/** Clicks the play button of the page's player. */
export async function clickPlay(page) {
  await (await page.evaluateHandle(() => document.getElementById('player').shadowRoot.querySelector('.play'))).click();
}

export async function waitForState(page, states, timeout = 30000) {
  await page.waitForFunction((s) => s.includes(document.getElementById('player').state), { timeout }, states);
}

// ---- Reference outputs of the command-line tool.

const scratch = mkdtempSync(join(tmpdir(), 'tolp-web-'));
let counter = 0;

export function renderPng(at, args = []) {
  const out = join(scratch, `frame_${counter++}.png`);
  execFileSync(tolp, ['render', demo, '-o', out, '--at', String(at), '--quiet', ...args]);
  return decodeIndexedPng(readFileSync(out));
}

export function renderWav(args = []) {
  const out = join(scratch, `sound_${counter++}.wav`);
  execFileSync(tolp, ['render', demo, '-o', out, '--quiet', ...args]);
  return readWav16(readFileSync(out));
}

/** Splits trailing "-- OPTIONS" out of render arguments. */
export function scriptOptions(options) {
  return options ? ['--', ...options.split(' ')] : [];
}

/** An indexed PNG (bit depth 1-8, scale 1) as RGBA pixels. */
export function decodeIndexedPng(bytes) {
  let pos = 8;
  let width = 0, height = 0, depth = 0, palette = null;
  const idat = [];
  while (pos < bytes.length) {
    const length = bytes.readUInt32BE(pos);
    const type = bytes.toString('latin1', pos + 4, pos + 8);
    const data = bytes.subarray(pos + 8, pos + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      depth = data[8];
      if (data[9] !== 3 || data[12] !== 0) throw new Error('not a plain indexed PNG');
    } else if (type === 'PLTE') {
      palette = data;
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    pos += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = Math.ceil((width * depth) / 8);
  const rows = new Uint8Array(stride * height);
  let previous = new Uint8Array(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    for (let x = 0; x < stride; ++x) {
      const a = x > 0 ? out[x - 1] : 0, b = previous[x], c = x > 0 ? previous[x - 1] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[x] = v & 255;
    }
    previous = out;
  }
  const rgba = new Uint8Array(width * height * 4);
  const perByte = 8 / depth;
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const byte = rows[y * stride + Math.floor(x / perByte)];
      const shift = 8 - depth * (1 + (x % perByte));
      const index = (byte >> shift) & ((1 << depth) - 1);
      const o = (y * width + x) * 4;
      rgba[o] = palette[index * 3];
      rgba[o + 1] = palette[index * 3 + 1];
      rgba[o + 2] = palette[index * 3 + 2];
      rgba[o + 3] = 255;
    }
  }
  return { width, height, rgba };
}

/** The samples of a 16-bit PCM WAV file. */
export function readWav16(bytes) {
  let pos = 12;
  while (pos < bytes.length) {
    const id = bytes.toString('latin1', pos, pos + 4);
    const size = bytes.readUInt32LE(pos + 4);
    if (id === 'data') {
      return new Int16Array(bytes.buffer.slice(bytes.byteOffset + pos + 8, bytes.byteOffset + pos + 8 + size));
    }
    pos += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

/** How many pixels differ, and the first one that does. */
export function comparePixels(expected, actual) {
  let differing = 0, first = -1;
  for (let i = 0; i < expected.length; i += 4) {
    if (expected[i] !== actual[i] || expected[i + 1] !== actual[i + 1] || expected[i + 2] !== actual[i + 2]) {
      if (first < 0) first = i / 4;
      ++differing;
    }
  }
  return { differing, first };
}

// ---- Other presentations and a local server.

/** A second presentation: the demo's sources with a script that shows the landscape at once. */
export function packSecondPresentation() {
  const dir = join(scratch, `second_${counter++}`);
  cpSync(join(sourceDir, 'examples', 'demo'), dir, { recursive: true });
  writeFileSync(join(dir, 'script.txt'), 'count 50\ngcls\npal1,100\nd1\nd2\nt50c\nt50c\n\\\n');
  const out = join(scratch, `second_${counter++}.tlp`);
  execFileSync(tolp, ['pack', dir, '-o', out]);
  return out;
}

/**
 * A presentation whose statements run long: the demo's sources with a script that repeats,
 * without end and without a wait, a block skip over some 60 KB of text. Every run of the
 * playback's statements between two looks at the clock takes far longer than a frame.
 */
export function packLongRunningPresentation() {
  const dir = join(scratch, `long_${counter++}`);
  cpSync(join(sourceDir, 'examples', 'demo'), dir, { recursive: true });
  const filler = ('x'.repeat(59) + '\n').repeat(1000);
  writeFileSync(join(dir, 'script.txt'), 'count 50\ngcls\npal1,100\nd1\n=@1,1\n[\n{=@1,0\n' + filler + '}\n]\n\\\n');
  const out = join(scratch, `long_${counter++}.tlp`);
  execFileSync(tolp, ['pack', dir, '-o', out]);
  return out;
}

/** A damaged copy of the demo: its header mark overwritten. */
export function damagedPresentation() {
  const bytes = readFileSync(demo);
  const out = join(scratch, 'damaged.tlp');
  const copy = Buffer.from(bytes);
  copy.fill(0x21, 0, 8);
  writeFileSync(out, copy);
  return out;
}

/** What `tolp info FILE` says of a file it cannot take, without the file's name. */
export function infoFailure(path) {
  try {
    execFileSync(tolp, ['info', path], { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (e) {
    // "tolp info: PATH: REASON"
    const prefix = 'tolp info: ' + path + ': ';
    const line = e.stderr.toString().trim();
    return line.startsWith(prefix) ? line.slice(prefix.length) : line;
  }
  return '';
}

/** Serves the web build and the given files on 127.0.0.1 (an ephemeral port); a file given as a
 * function answers the request itself. */
export async function serve(files = {}) {
  const types = {
    '.html': 'text/html', '.js': 'text/javascript', '.tlp': 'application/octet-stream',
    '.webmanifest': 'application/manifest+json', '.svg': 'image/svg+xml', '.png': 'image/png',
  };
  const server = createServer((request, response) => {
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, 'http://x').pathname).replace(/^\/+/, '');
    } catch {
      response.writeHead(400).end('bad name');
      return;
    }
    if (typeof files[name] === 'function') {
      files[name](request, response);
      return;
    }
    const path = files[name] || (/^[\w.-]+$/.test(name) ? join(webDir, name) : null);
    if (!path || !existsSync(path)) {
      response.writeHead(404).end('not found');
      return;
    }
    const ext = path.slice(path.lastIndexOf('.'));
    response.writeHead(200, { 'content-type': types[ext] || 'application/octet-stream' });
    response.end(readFileSync(path));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}/`;
  return { base, close: () => new Promise((resolve) => { server.close(resolve); server.closeAllConnections(); }) };
}

export function screenshotDir() {
  const dir = join(buildDir, 'web', 'screenshots');
  mkdirSync(dir, { recursive: true });
  return dir;
}

/**
 * Plays the demo in the page in real time from a click on the play button to its halt, and
 * measures it: the wall time from the start to the halt, the main thread's time per animation
 * frame, long tasks, the page's CPU while the demo waits for a key, underruns of the sound.
 */
export async function playDemoInRealTime(browser, { screenshotAt = 0, screenshotPath = '' } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 640 });
  await page.evaluateOnNewDocument(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (window.__playing) window.__longTasks.push(Math.round(e.duration) + '@' + Math.round(e.startTime - window.__playing));
    }).observe({ type: 'longtask', buffered: true });
  });
  await page.goto(pageUrl());
  await openFile(page, demo);
  await waitForState(page, ['ready']);
  const loadMillis = await page.evaluate(() => document.getElementById('player').loadMillis);
  const button = await page.evaluateHandle(() => document.getElementById('player').shadowRoot.querySelector('.play'));
  await page.evaluate(() => {
    const p = document.getElementById('player');
    window.__halt = new Promise((resolve) => p.addEventListener('halted', () => resolve(performance.now())));
  });
  const started = await page.evaluate(() => { window.__playing = performance.now(); return window.__playing; });
  await button.click();
  await waitForState(page, ['playing']);
  const clockSource = await page.evaluate(() => (document.getElementById('player')._useAudioClock ? 'audio' : 'page'));
  // The demo waits for a key from 10.30 s to 15.30 s of script time (11.3 s to 16.3 s after the click).
  const scriptTime = () => page.evaluate(() => document.getElementById('player').currentTime);
  if (screenshotPath) {
    while ((await scriptTime()) < screenshotAt) await sleep(20);
    await page.screenshot({ path: screenshotPath });
  }
  while ((await scriptTime()) < 11) await sleep(100);
  const before = await page.metrics();
  await sleep(3000);
  const afterWait = await page.metrics();
  const waitCpu = (afterWait.TaskDuration - before.TaskDuration) / (afterWait.Timestamp - before.Timestamp);
  const haltedAt = await page.evaluate(() => window.__halt);
  const figures = await page.evaluate(() => {
    const p = document.getElementById('player');
    const times = p.frameTimes.slice().sort((a, b) => a - b);
    return {
      frames: times.length,
      frameP50: times[Math.floor(times.length * 0.5)],
      frameP99: times[Math.floor(times.length * 0.99)],
      frameMax: times[times.length - 1],
      longTasks: window.__longTasks.length,
      longestTask: Math.max(0, ...window.__longTasks.map((t) => parseFloat(t))), tasks: window.__longTasks,
      underruns: p.underruns,
      haltScriptSeconds: p._haltUs / 1e6,
    };
  });
  await page.close();
  return { ...figures, clockSource, loadMillis, waitCpu, haltWallSeconds: (haltedAt - started) / 1000 };
}
