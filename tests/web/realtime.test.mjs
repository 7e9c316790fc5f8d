// The demo played in real time in the page, from a click on the play button to its halt: the
// halt comes when `tolp render` says, on the wall clock, within 5 %. Prints what it measured.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  clickPlay, currentTime, demo, launch, openFile, pageUrl, playDemoInRealTime, renderWav,
  requireBrowser, screenshotDir, sleep, waitForState,
} from './support.mjs';

const setup = requireBrowser();

test('the demo halts in the page within 5 % of the time tolp render gives for it', async () => {
  // tolp render's sound track ends a second after the halt.
  const renderHalt = renderWav().length / 44100 - 1;
  const browser = await launch(setup, ['--autoplay-policy=no-user-gesture-required']);
  try {
    const m = await playDemoInRealTime(browser, { screenshotAt: 7.2, screenshotPath: join(screenshotDir(), 'page.png') });
    console.log('measured: ' + JSON.stringify(m));
    assert.ok(Math.abs(m.haltScriptSeconds - renderHalt) < 0.001, `halted at ${m.haltScriptSeconds} s of script time, render ${renderHalt} s`);
    // The wall clock from the click: the settling second, then the script.
    const wall = m.haltWallSeconds - 1;
    assert.ok(Math.abs(wall - renderHalt) <= 0.05 * renderHalt, `halted ${wall.toFixed(2)} s after the start, render ${renderHalt.toFixed(2)} s`);
  } finally {
    await browser.close();
  }
});

test('a hidden page pauses the demo and resumes it in step; Space ends its wait for a key', async () => {
  const browser = await launch(setup, ['--autoplay-policy=no-user-gesture-required']);
  try {
    const page = await browser.newPage();
    await page.goto(pageUrl());
    await openFile(page, demo);
    await waitForState(page, ['ready']);
    await clickPlay(page);
    const setHidden = (hidden) => page.evaluate((h) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    while ((await currentTime(page)) < 0.5) await sleep(20);
    await setHidden(true);
    const pausedAt = await currentTime(page);
    await sleep(1000);
    assert.equal(await currentTime(page), pausedAt, 'the script time stands while the page is hidden');
    await setHidden(false);
    await sleep(1000);
    const resumed = (await currentTime(page)) - pausedAt;
    assert.ok(resumed > 0.6 && resumed < 1.4, `${resumed.toFixed(2)} s of script time in 1 s after the page came back`);
    // The demo waits for a key from 10.30 s; Space, typed on the page, ends the wait.
    const halted = page.evaluate(() => new Promise((resolve) => document.getElementById('player')
      .addEventListener('halted', (e) => resolve(e.detail.time))));
    while ((await currentTime(page)) < 11) await sleep(50);
    await page.keyboard.press('Space');
    const pressedAt = await currentTime(page);
    const haltTime = await halted;
    assert.ok(haltTime < 19, `halted at ${haltTime} s`);
    assert.ok(haltTime > pressedAt, `halted at ${haltTime} s, after the key at ${pressedAt.toFixed(2)} s`);
  } finally {
    await browser.close();
  }
});
