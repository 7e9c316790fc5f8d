// Measures seeking in the web player in headless Chromium (not part of the test suite): a
// 10-minute presentation whose picture changes every frame (a roll of the landscape each
// fiftieth of a second), played and paused, then seeks to random moments by currentTime, each
// from the request to its picture shown; p50, p99 and the largest, once the look-ahead has found
// the length and while it is still looking. Usage: node tests/web/seek_bench.mjs (after make build web).
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { clickPlay, launch, openFile, pageUrl, requireBrowser, sourceDir, tolp, waitForState } from './support.mjs';

const kSeeks = 300;

/** The demo's pictures with a script that rolls the landscape by a different amount every
 * fiftieth of a second for ten minutes (598 s), then halts. */
function packTenMinutes() {
  const dir = mkdtempSync(join(tmpdir(), 'tolp-seek-bench-'));
  cpSync(join(sourceDir, 'examples', 'demo'), dir, { recursive: true });
  writeFileSync(join(dir, 'script.txt'), 'count 50\ngcls\npal1,100\nd1\ntc\n=@2,0\n[29900\n  +@2,160\n  roll@2\n  t1c\n]\n\\\n');
  const out = join(dir, 'ten_minutes.tlp');
  execFileSync(tolp, ['pack', dir, '-o', out]);
  return out;
}

function percentiles(times) {
  const sorted = times.slice().sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
  return { count: sorted.length, p50: +at(0.5).toFixed(1), p99: +at(0.99).toFixed(1), max: +sorted[sorted.length - 1].toFixed(1) };
}

const setup = requireBrowser();
const file = packTenMinutes();
const browser = await launch(setup, ['--autoplay-policy=no-user-gesture-required']);
try {
  const page = await browser.newPage();
  await page.goto(pageUrl());
  await openFile(page, file);
  await waitForState(page, ['ready']);
  await clickPlay(page);
  await waitForState(page, ['playing']);
  await page.evaluate(() => document.getElementById('player').pause());
  // A random walk of seeks; `seed` keeps the moments the same from run to run.
  const seekRound = (count, seed) => page.evaluate(async (n, s) => {
    const p = document.getElementById('player');
    let x = s;
    const random = () => { x = (x * 1103515245 + 12345) % 2147483648; return x / 2147483648; };
    const times = [];
    for (let i = 0; i < n; ++i) {
      const started = performance.now();
      await p.seek(random() * 599);
      times.push(performance.now() - started);
    }
    return { times, lengthUs: p._timelineLengthUs, lookedAheadUs: p._lookedAheadUs };
  }, count, seed);
  const early = await seekRound(40, 7); // the look-ahead still running
  const started = Date.now();
  await page.waitForFunction(() => { const p = document.getElementById('player'); return p._timelineLengthUs >= 0 || p.lookingAhead === false; }, { timeout: 170000, polling: 200 });
  const lookAheadSeconds = (Date.now() - started) / 1000;
  const warm = await seekRound(kSeeks, 11);
  const memory = await page.evaluate(async () => {
    const p = document.getElementById('player');
    return (await p._ask('timeline', { type: 'timeline' })).memory;
  });
  const result = {
    presentation: '10 minutes, the picture changing every 1/50 s',
    whileLooking: { ...percentiles(early.times), lookedAheadSeconds: early.lookedAheadUs / 1e6 },
    afterLookAhead: { ...percentiles(warm.times), lengthSeconds: warm.lengthUs / 1e6 },
    lookAheadFinishedAfterSeconds: lookAheadSeconds,
    timelineMemoryMB: +(memory / 1048576).toFixed(1),
    targetP99Millis: 100,
  };
  console.log(JSON.stringify(result, null, 2));
} finally {
  await browser.close();
}
