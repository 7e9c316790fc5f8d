// Measures the web player in headless Chromium (not part of the test suite): the page's transfer
// size, the time from a file's bytes to a playback ready to start, the main thread's time per
// animation frame while the demo plays, long tasks, the page's CPU while the demo waits for a
// key, and underruns of the sound. Usage: node tests/web/bench.mjs (after make build web).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { demo, launch, openFile, pageUrl, playDemoInRealTime, requireBrowser, waitForState, webDir } from './support.mjs';

const setup = requireBrowser();
const sizes = {};
for (const name of ['tolp.html', 'tolp-player.js']) {
  const bytes = readFileSync(join(webDir, name));
  sizes[name] = { bytes: bytes.length, gzipped: gzipSync(bytes, { level: 9 }).length };
}
console.log('transfer size:', JSON.stringify(sizes));

const browser = await launch(setup, ['--autoplay-policy=no-user-gesture-required']);
try {
  const page = await browser.newPage();
  await page.goto(pageUrl());
  const loads = [];
  for (let i = 0; i < 6; ++i) {
    await openFile(page, demo);
    await waitForState(page, ['ready']);
    loads.push(await page.evaluate(() => document.getElementById('player').loadMillis));
    await page.evaluate(() => { document.getElementById('file').value = ''; });
  }
  console.log(`bytes to ready: first ${loads[0].toFixed(1)} ms (with the module's instantiation), ` +
    `then ${loads.slice(1).map((t) => t.toFixed(1)).join(', ')} ms`);
  await page.close();
  const m = await playDemoInRealTime(browser);
  console.log(`demo in real time (${m.clockSource} clock): ${m.frames} frames, main thread per frame ` +
    `p50 ${m.frameP50.toFixed(2)} ms, p99 ${m.frameP99.toFixed(2)} ms, max ${m.frameMax.toFixed(2)} ms; ` +
    `long tasks while playing ${m.longTasks} (longest ${m.longestTask} ms); ` +
    `CPU while waiting for a key ${(m.waitCpu * 100).toFixed(1)} % of a core; underruns ${m.underruns}; ` +
    `halt ${m.haltWallSeconds.toFixed(2)} s after the click (script ${m.haltScriptSeconds} s + the settling second)`);
} finally {
  await browser.close();
}
