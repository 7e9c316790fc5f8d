// The page stays responsive while a player's statements run long: the playback steps in the
// element's Worker, so animation frames keep coming and a click handler runs at once while one
// advance of the playback takes longer than several frames.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  clickPlay, launch, openFile, packLongRunningPresentation, pageUrl, requireBrowser, waitForState,
} from './support.mjs';

const setup = requireBrowser();

test('a presentation whose statements run long does not freeze the page', async () => {
  const long = packLongRunningPresentation();
  const browser = await launch(setup, ['--autoplay-policy=no-user-gesture-required']);
  try {
    const page = await browser.newPage();
    await page.goto(pageUrl());
    await openFile(page, long);
    await waitForState(page, ['ready']);
    await page.evaluate(() => {
      // The Worker's own time for each advance, as it reports it.
      const p = document.getElementById('player');
      window.__busy = [];
      const advanced = p._advanced;
      p._advanced = function (d) { window.__busy.push(d.busyMillis); advanced.call(this, d); };
      // A button on the page that counts its clicks.
      const probe = document.createElement('button');
      probe.id = 'probe';
      probe.textContent = 'probe';
      window.__clicks = 0;
      probe.addEventListener('click', () => { ++window.__clicks; });
      document.body.prepend(probe);
    });
    await clickPlay(page);
    await waitForState(page, ['playing']);
    // Animation frames for two seconds while the script runs its loop.
    const frames = page.evaluate(() => new Promise((resolve) => {
      const times = [];
      const tick = (t) => {
        times.push(t);
        if (t - times[0] < 2000) requestAnimationFrame(tick); else resolve(times);
      };
      requestAnimationFrame(tick);
    }));
    const clickMillis = [];
    for (let i = 0; i < 5; ++i) {
      await new Promise((r) => setTimeout(r, 250));
      const before = await page.evaluate(() => window.__clicks);
      const started = performance.now();
      await page.click('#probe');
      await page.waitForFunction((n) => window.__clicks > n, { timeout: 5000 }, before);
      clickMillis.push(performance.now() - started);
    }
    const times = await frames;
    let longestGap = 0;
    for (let i = 1; i < times.length; ++i) longestGap = Math.max(longestGap, times[i] - times[i - 1]);
    const busy = await page.evaluate(() => window.__busy);
    const state = await page.evaluate(() => document.getElementById('player').state);
    console.log(`measured: ${times.length} animation frames in 2 s, the longest gap ${longestGap.toFixed(1)} ms; ` +
      `clicks answered in ${clickMillis.map((t) => t.toFixed(0)).join(', ')} ms; ` +
      `the Worker's advances ${busy.length}, the longest ${Math.max(0, ...busy).toFixed(0)} ms`);
    assert.equal(state, 'playing');
    // One advance holds the Worker for several frames; the main thread meanwhile never stands
    // for half as long.
    const longestAdvance = Math.max(0, ...busy);
    assert.ok(longestAdvance >= 40, `the Worker's longest advance took ${longestAdvance} ms`);
    assert.ok(times.length >= 60, `${times.length} animation frames in 2 s`);
    assert.ok(longestGap < longestAdvance / 2, `the main thread stood ${longestGap.toFixed(1)} ms between two animation frames`);
    assert.ok(Math.max(...clickMillis) < 1000, `clicks answered in ${clickMillis.join(', ')} ms`);
    await page.close();
  } finally {
    await browser.close();
  }
});
