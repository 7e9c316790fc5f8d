// The demo played in real time in the page, from a click on the play button to its halt: the
// halt comes when `tolp render` says, on the wall clock, within 5 %. Prints what it measured.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { launch, playDemoInRealTime, renderWav, requireBrowser, screenshotDir } from './support.mjs';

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
