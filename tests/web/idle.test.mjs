// The player asleep while nothing can change: through a silent timed wait it asks its Worker
// for nothing until the statements after the wait are due, which then come in time; a key
// pressed meanwhile enters at the present script time, not at the last advance. The page's
// player has its controls, whose time runs on meanwhile.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  clickPlay, currentTime, launch, openFile, pageUrl, requireBrowser, screenshotDir, sleep, sourceDir, tolp,
  waitForState,
} from './support.mjs';

const setup = requireBrowser();
let browser;
let quietWait;
let lateBlip;

/** The demo's sources with another script. */
function pack(name, script) {
  const dir = join(screenshotDir(), name);
  cpSync(join(sourceDir, 'examples', 'demo'), dir, { recursive: true });
  writeFileSync(join(dir, 'script.txt'), script);
  const out = join(screenshotDir(), name + '.tlp');
  execFileSync(tolp, ['pack', dir, '-o', out]);
  return out;
}

before(async () => {
  browser = await launch(setup, ['--autoplay-policy=no-user-gesture-required']);
  // A picture, 4 s of silence, the screen cleared, 1 s more and the halt (at 5 s).
  quietWait = pack('quiet_wait', 'count 50\ngcls\npal1,100\nd1\ntc\nt200c\ngcls\nt50c\n\\\n');
  // A picture, 3 s of silence, a blip, 1 s more and the halt.
  lateBlip = pack('late_blip', 'count 50\ngcls\npal1,100\nd1\ntc\nt150c\npcm3,2\nt50c\n\\\n');
});

after(async () => {
  await browser.close();
});

async function start(file = quietWait) {
  const page = await browser.newPage();
  await page.goto(pageUrl());
  await openFile(page, file);
  await waitForState(page, ['ready']);
  const halted = page.evaluate(() => new Promise((resolve) => document.getElementById('player')
    .addEventListener('halted', (e) => resolve(e.detail.time))));
  halted.catch(() => {}); // a page closed before the halt
  await clickPlay(page);
  await waitForState(page, ['playing']);
  return { page, halted };
}

const ticks = (page) => page.evaluate(() => document.getElementById('player').frameTimes.length);

test('no advance is asked through a silent wait; the statements after it run in time', async () => {
  const { page, halted } = await start();
  while ((await currentTime(page)) < 1.2) await sleep(50);
  const early = await ticks(page);
  while ((await currentTime(page)) < 3.5) await sleep(50);
  assert.equal(await ticks(page), early, 'advances asked between 1.2 s and 3.5 s of a wait until 4 s');
  // The clock runs on meanwhile, and so does the time the controls show.
  const shown = await currentTime(page);
  assert.ok(shown >= 3.5 && shown < 4, `currentTime ${shown} s`);
  const text = await page.evaluate(() => document.getElementById('player').shadowRoot.querySelector('.time').textContent);
  assert.ok(/^0:0[34]\.\d \/ /.test(text), `the controls show ${text}`);
  // After the wait the picture is cleared (the player ticks again) and the run halts at 5 s.
  const picture = () => page.evaluate(() => Array.from(document.getElementById('player').pixels()).join(','));
  const before = await picture();
  const haltTime = await halted;
  assert.ok(Math.abs(haltTime - 5) < 0.02, `halted at ${haltTime} s`);
  assert.notEqual(await picture(), before, 'the screen cleared after the wait');
  assert.ok((await ticks(page)) > early);
  await page.close();
});

test('a key pressed while the player sleeps enters at the present script time', async () => {
  const { page } = await start();
  while ((await currentTime(page)) < 2.2) await sleep(50);
  const pressedAt = await currentTime(page);
  await page.keyboard.press('Space');
  const keys = await page.evaluate(async () => {
    const p = document.getElementById('player');
    return (await p._ask('keys', { type: 'keys' })).keys;
  });
  assert.equal(keys.length, 1, JSON.stringify(keys));
  const at = keys[0].atUs / 1e6;
  // Entered a sound buffer (0.1 s) ahead of what is heard, give or take a tick.
  assert.ok(at > pressedAt - 0.05 && at < pressedAt + 0.6, `the key at ${at} s, pressed at ${pressedAt.toFixed(2)} s`);
  await page.close();
});

test('a sound after a silent wait is queued at its time, not behind the silence the wait covered', async () => {
  const { page } = await start(lateBlip);
  assert.equal(await page.evaluate(() => document.getElementById('player')._useAudioClock), true);
  while ((await currentTime(page)) < 2.5) await sleep(50);
  const early = await ticks(page);
  await page.waitForFunction(() => document.getElementById('player')._gain.context.state === 'running', { timeout: 5000 });
  assert.ok((await ticks(page)) - early <= 2, 'asked for advances through the wait');
  await sleep(400);
  const queued = await page.evaluate(() => document.getElementById('player').bufferedSamples);
  assert.ok(queued < 44100 * 0.3, `${queued} samples queued after the wait`);
  await page.close();
});
