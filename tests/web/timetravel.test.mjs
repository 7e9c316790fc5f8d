// Time travel in the web player: the time texts, seeking by the seek bar, the keys and
// currentTime (the picture then is `tolp render --at`'s), the picture-change steps, a session of
// live keys replayed by `tolp render`, the resume offer after a reload, links to a moment, and
// sessions, states and keys that are refused with their reason.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  clickPlay, comparePixels, decodeIndexedPng, demo, launch, openFile, packSecondPresentation, pageUrl,
  renderPng, requireBrowser, screenshotDir, sleep, tolp, waitForState,
} from './support.mjs';

const setup = requireBrowser();
let browser;
let second;

before(async () => {
  browser = await launch(setup, ['--autoplay-policy=no-user-gesture-required']);
  second = packSecondPresentation();
});
after(async () => { await browser?.close(); });

const player = (page, f, arg) => page.evaluate((source, a) => (0, eval)(source)(document.getElementById('player'), a), f.toString(), arg);

/** Seeks the page's player by setting currentTime and waits for its `seeked`. */
function seekTo(page, seconds) {
  return player(page, (p, t) => new Promise((resolve) => {
    p.addEventListener('seeked', () => resolve(p.currentTime), { once: true });
    p.currentTime = t;
  }), seconds);
}

/** Pauses the page's player and waits until the advance in flight, if any, has come back. */
async function pauseSettled(page) {
  await player(page, (p) => p.pause());
  await page.waitForFunction(() => { const p = document.getElementById('player'); return !p._pending && !p._traveling; });
  await sleep(50);
}

async function shownMatchesRender(page, args = []) {
  const at = await player(page, (p) => p.currentTime);
  const actual = new Uint8Array(await player(page, (p) => Array.from(p.pixels())));
  const { differing, first } = comparePixels(renderPng(at, args).rgba, actual);
  return { at, differing, first };
}

/** A page with the demo loaded, playing (paused when `paused`). */
async function demoPage({ query = '', paused = true, file = demo } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 720 });
  await page.goto(pageUrl(query));
  await openFile(page, file);
  await waitForState(page, ['ready']);
  await clickPlay(page);
  await waitForState(page, ['playing']);
  if (paused) await pauseSettled(page);
  return page;
}

test('the time texts: m:ss.d on the bar, words on the slider, moments in links', async () => {
  const page = await browser.newPage();
  await page.goto(pageUrl());
  const cases = [
    // [seconds, m:ss.d, words (of 185 s)]
    [0, '0:00.0', '0 seconds of 3 minutes 5 seconds'],
    [1, '0:01.0', '1 second of 3 minutes 5 seconds'],
    [9.99, '0:09.9', '9 seconds of 3 minutes 5 seconds'],
    [60, '1:00.0', '1 minute of 3 minutes 5 seconds'],
    [83.5, '1:23.5', '1 minute 23 seconds of 3 minutes 5 seconds'],
    [0.3, '0:00.3', '0 seconds of 3 minutes 5 seconds'],
    [725.05, '12:05.0', '12 minutes 5 seconds of 3 minutes 5 seconds'],
  ];
  const seen = await page.evaluate((c) => c.map(([t]) => [t, TolpPlayer.formatTime(t), TolpPlayer.spokenPosition(t, 185)]), cases);
  assert.deepEqual(seen, cases);
  const moments = [['83.5', 83.5], ['1:23.5', 83.5], ['0:07', 7], ['1:02:03', 3723], ['', 'NaN'], ['1:75', 'NaN'], ['-3', 'NaN'], ['1e3', 'NaN'], ['x', 'NaN']];
  const parsed = await page.evaluate((m) => m.map(([t]) => [t, TolpPlayer.parseMoment(t)]).map(([t, v]) => [t, Number.isNaN(v) ? 'NaN' : v]), moments);
  assert.deepEqual(parsed, moments);
  await page.close();
});

test('seeking forwards and backwards shows tolp render\'s frame of that moment, by currentTime, keys and the seek bar', async () => {
  const page = await demoPage();
  // Forwards, backwards, and back again to a moment seen before.
  for (const t of [5, 2, 8.25, 0.4, 8.25, 3]) {
    const at = await seekTo(page, t);
    assert.ok(Math.abs(at - t) < 0.011, `at ${at} for ${t}`);
    const r = await shownMatchesRender(page);
    assert.equal(r.differing, 0, `after a seek to ${t}: ${r.differing} pixels differ from tolp render --at ${r.at} (first ${r.first})`);
  }
  // The keys on the picture: Right +5 s, Shift+Left -1 s, Home the start.
  await player(page, (p) => p.shadowRoot.querySelector('canvas').focus());
  const key = async (k, shift) => {
    const seeked = player(page, (p) => new Promise((r) => p.addEventListener('seeked', () => r(p.currentTime), { once: true })));
    if (shift) await page.keyboard.down('Shift');
    await page.keyboard.press(k);
    if (shift) await page.keyboard.up('Shift');
    return seeked;
  };
  assert.ok(Math.abs((await key('ArrowRight')) - 8) < 0.011);
  assert.ok(Math.abs((await key('ArrowLeft', true)) - 7) < 0.011);
  assert.ok((await key('Home')) < 0.011);
  // The seek bar, as a slider: a click on it seeks to where it was clicked.
  await seekTo(page, 6);
  const bar = await player(page, (p) => {
    const s = p.shadowRoot.querySelector('.seek');
    const box = s.getBoundingClientRect();
    return { role: s.type, max: Number(s.max), x: box.left, y: box.top + box.height / 2, width: box.width, text: s.getAttribute('aria-valuetext'), label: s.getAttribute('aria-label'), time: p.shadowRoot.querySelector('.time').textContent };
  });
  assert.equal(bar.role, 'range');
  assert.equal(bar.label, 'Seek');
  assert.match(bar.text, /^5 seconds of \d+ seconds$/);
  assert.match(bar.time, /^0:05\.9 \/ 0:\d\d\.\d$/);
  const seeked = player(page, (p) => new Promise((r) => p.addEventListener('seeked', () => r(p.currentTime), { once: true })));
  await page.mouse.click(bar.x + bar.width * 0.25, bar.y);
  const clicked = await seeked;
  assert.ok(Math.abs(clicked - bar.max * 0.25) < bar.max * 0.06, `a click at a quarter seeks to ${clicked} of ${bar.max}`);
  assert.equal((await shownMatchesRender(page)).differing, 0);
  await page.close();
});

test('playing on after a seek: the picture and the clock go on from the new moment', async () => {
  const page = await demoPage({ paused: false });
  await seekTo(page, 7);
  await sleep(700);
  const t = await player(page, (p) => p.currentTime);
  assert.ok(t > 7.2 && t < 9, `${t} s, 0.7 s after a seek to 7 s while playing`);
  await seekTo(page, 1);
  await sleep(300);
  const back = await player(page, (p) => ({ t: p.currentTime, paused: p.paused }));
  assert.ok(back.t > 1 && back.t < 2.2 && !back.paused, JSON.stringify(back));
  await page.close();
});

test('picture-change steps: "." the next change, "," the one before, each tolp render\'s frame of its time', async () => {
  const page = await demoPage();
  await seekTo(page, 2);
  await player(page, (p) => p.shadowRoot.querySelector('canvas').focus());
  const times = [];
  for (const k of ['.', '.', '.', ',', ',']) {
    const before = await player(page, (p) => p.currentTime);
    await page.keyboard.press(k);
    await page.waitForFunction((b) => document.getElementById('player').currentTime !== b && !document.getElementById('player')._traveling, {}, before);
    const r = await shownMatchesRender(page);
    assert.equal(r.differing, 0, `after "${k}" at ${r.at}: ${r.differing} pixels differ`);
    times.push(r.at);
  }
  assert.ok(times[0] > 2 && times[1] > times[0] && times[2] > times[1], times.join(' '));
  assert.equal(times[3], times[1], 'back to the change before');
  assert.equal(times[4], times[0]);
  // The buttons do the same, and say the time.
  const next = await player(page, async (p) => {
    const b = p.shadowRoot.querySelector('[data-act=next]');
    const was = p.currentTime;
    b.click();
    while (p.currentTime === was || p._traveling) await new Promise((r) => setTimeout(r, 10));
    return { name: b.getAttribute('aria-label'), live: p.shadowRoot.querySelector('[role=status]').textContent, t: p.currentTime, paused: p.paused };
  });
  assert.equal(next.name, 'Next picture change');
  assert.equal(next.live, await page.evaluate((t) => TolpPlayer.formatTime(t), next.t));
  assert.ok(next.paused);
  await page.close();
});

test('a session of live keys, saved from the player, renders in tolp render to the frames the player showed', async () => {
  // The demo waits for a key from 10.3 s on; live keys then, played in real time.
  const page = await demoPage();
  await seekTo(page, 10.4);
  await player(page, (p) => p.play());
  await player(page, (p) => p.shadowRoot.querySelector('canvas').focus());
  await sleep(300);
  await page.keyboard.press('Space');
  await sleep(400);
  await page.keyboard.press('A');
  await page.waitForFunction(() => document.getElementById('player').currentTime > 12);
  await pauseSettled(page);
  const json = await player(page, (p) => p.sessionJson());
  const session = JSON.parse(json);
  assert.equal(session.schema, 'tolp-session/1');
  assert.deepEqual(session.presentation, { file: 'demo.tlp', sha256: execFileSync('sha256sum', [demo], { encoding: 'utf8' }).split(' ')[0] });
  assert.deepEqual(session.keys.map((k) => k.key), ['space', 'a'], json);
  assert.ok(session.keys[0].at > 10.4 && session.keys[0].at < 11.5 && session.keys[0].hold > 0, json);
  const file = join(screenshotDir(), 'live.session.json');
  writeFileSync(file, json);
  const args = ['--keys', file];
  const r = await shownMatchesRender(page, args);
  assert.equal(r.differing, 0, `at ${r.at} with ${json}: ${r.differing} pixels differ from tolp render --keys`);
  // A seek back before a key drops it; the ones before stay.
  const between = (session.keys[0].at + session.keys[1].at) / 2;
  await seekTo(page, between);
  assert.deepEqual(JSON.parse(await player(page, (p) => p.sessionJson())).keys.map((k) => k.key), ['space']);
  // A state file saved there holds the same keys: loaded in another page, they are its session's.
  const stateFile = await player(page, async (p) => Array.from(new Uint8Array(await p.stateBytes())));
  const other = await demoPage();
  assert.equal(await player(other, (p, b) => p.loadState(new Uint8Array(b)), stateFile), true);
  const restored = JSON.parse(await player(other, (p) => p.sessionJson()));
  assert.deepEqual(restored.keys, JSON.parse(await player(page, (p) => p.sessionJson())).keys);
  assert.ok(Math.abs(restored.position - between) < 0.001, `the state file's position ${restored.position}`);
  await other.close();
  // The session opened again replays from the start with its keys.
  assert.equal(await player(page, (p, s) => p.openSession(s), json), true);
  await seekTo(page, r.at);
  assert.equal((await shownMatchesRender(page, args)).differing, 0, 'the session replayed');
  await page.close();
});

test('resume after a reload: "Resume at m:ss" for a few seconds, a click puts the presentation back where it was', async () => {
  const page = await demoPage();
  await seekTo(page, 7.3);
  await player(page, (p) => { p.play(); p.pause(); }); // a pause keeps the place, with the saved state
  await page.waitForFunction(() => localStorage.getItem('tolp.resume.state.' + document.getElementById('player').sha256));
  const left = await player(page, (p) => p.currentTime);
  await page.reload();
  await openFile(page, demo);
  await waitForState(page, ['ready']);
  const offer = await player(page, (p) => {
    const b = p.shadowRoot.querySelector('[data-act=resume]');
    return { hidden: b.hidden, text: b.textContent };
  });
  assert.deepEqual(offer, { hidden: false, text: 'Resume at 0:07' });
  await page.screenshot({ path: join(screenshotDir(), 'resume_offer.png') });
  // The offer is a control: Enter on the picture is the player's and the script's (it starts
  // the presentation from its start), and the offer stays.
  await player(page, (p) => p.shadowRoot.querySelector('canvas').focus());
  await page.keyboard.press('Enter');
  await waitForState(page, ['playing']);
  const during = await player(page, (p) => ({ t: p.currentTime, offered: !p.shadowRoot.querySelector('[data-act=resume]').hidden }));
  assert.ok(during.t < 2 && during.offered, JSON.stringify(during));
  const resumed = player(page, (p) => new Promise((r) => p.addEventListener('seeked', () => r(p.currentTime), { once: true })));
  await (await page.evaluateHandle(() => document.getElementById('player').shadowRoot.querySelector('[data-act=resume]'))).click();
  const at = await resumed;
  assert.ok(Math.abs(at - left) < 0.05, `resumed at ${at}, left at ${left}`);
  await pauseSettled(page);
  assert.equal((await shownMatchesRender(page)).differing, 0);
  // Without the state (a page that kept only the position), the keys are played again to there.
  await page.evaluate(() => { for (const k of Object.keys(localStorage)) if (k.startsWith('tolp.resume.state.')) localStorage.removeItem(k); });
  await page.reload();
  await openFile(page, demo);
  await waitForState(page, ['ready']);
  await page.waitForFunction(() => !document.getElementById('player').shadowRoot.querySelector('[data-act=resume]').hidden);
  await page.evaluate(() => document.getElementById('player').shadowRoot.querySelector('[data-act=resume]').focus());
  const again = player(page, (p) => new Promise((r) => p.addEventListener('seeked', () => r(p.currentTime), { once: true })));
  await page.keyboard.press('Enter');
  assert.ok(Math.abs((await again) - 7.3) < 0.5);
  await page.close();
});

test('the store keeps the 20 files opened last', async () => {
  const page = await browser.newPage();
  await page.goto(pageUrl());
  await page.evaluate(() => {
    localStorage.clear();
    const list = [];
    for (let i = 0; i < 25; ++i) list.push({ sha256: i.toString(16).padStart(64, '0'), atUs: 5e6, keys: [], name: 'f' + i });
    localStorage.setItem('tolp.resume', JSON.stringify(list.slice(0, 20)));
  });
  const page2 = await demoPage();
  await seekTo(page2, 4);
  await player(page2, (p) => p.pause());
  await player(page2, (p) => p.play());
  await player(page2, (p) => p.pause());
  const list = await page2.evaluate(() => JSON.parse(localStorage.getItem('tolp.resume')));
  assert.equal(list.length, 20);
  assert.equal(list[0].name, 'demo.tlp');
  assert.equal(list[19].name, 'f18', 'the oldest went');
  await page.close();
  await page2.close();
});

test('a link to a moment opens there, paused; its keys are read by the module, a key it refuses is said', async () => {
  const page = await browser.newPage();
  await page.goto(pageUrl('keys=' + encodeURIComponent('10.5:space') + '#t=0:12.5'));
  await openFile(page, demo);
  await waitForState(page, ['ready']);
  assert.ok(Math.abs((await player(page, (p) => p.currentTime)) - 12.5) < 0.011);
  assert.equal((await shownMatchesRender(page, ['--key', '10.5:space'])).differing, 0);
  const page2 = await browser.newPage();
  await page2.goto(pageUrl('t=3&keys=' + encodeURIComponent('1:space,2:bogus,700:a')));
  await openFile(page2, demo);
  await waitForState(page2, ['ready']);
  const said = await player(page2, (p) => ({ refused: p.refusedKeys.map((r) => r.key), message: p.shadowRoot.querySelector('.message').textContent }));
  assert.deepEqual(said.refused, ['2:bogus', '700:a']);
  assert.match(said.message, /key refused: --key 2:bogus: unknown key "bogus"/);
  assert.match(said.message, /--key 700:a: the time must be/);
  assert.deepEqual(JSON.parse(await player(page2, (p) => p.sessionJson())).keys, [{ at: 1, key: 'space', hold: 0.1 }]);
  await page.close();
  await page2.close();
});

test('a session or a state of another presentation is refused with its reason, the run untouched', async () => {
  const page = await demoPage({ file: second });
  await seekTo(page, 0.5);
  const stateOfSecond = await player(page, async (p) => Array.from(new Uint8Array(await p.stateBytes())));
  const sessionOfSecond = await player(page, (p) => p.sessionJson());
  await page.close();
  const demoOne = await demoPage();
  await seekTo(demoOne, 3);
  const refusedSession = await player(demoOne, async (p, s) => ({ ok: await p.openSession(s), message: p.shadowRoot.querySelector('.message').textContent, t: p.currentTime }), sessionOfSecond);
  assert.equal(refusedSession.ok, false);
  assert.match(refusedSession.message, /this session is of another presentation: second_\d+\.tlp/);
  assert.ok(Math.abs(refusedSession.t - 3) < 0.011);
  const refusedState = await player(demoOne, async (p, s) => ({ ok: await p.loadState(new Uint8Array(s)), message: p.shadowRoot.querySelector('.message').textContent, t: p.currentTime }), stateOfSecond);
  assert.equal(refusedState.ok, false);
  assert.match(refusedState.message, /this state is of another presentation: second_\d+\.tlp/);
  assert.ok(Math.abs(refusedState.t - 3) < 0.011);
  const notJson = await player(demoOne, async (p) => { await p.openSession('{"format":"x"}'); return p.shadowRoot.querySelector('.message').textContent; });
  assert.match(notJson, /session/i);
  // A state of its own goes back in.
  const own = await player(demoOne, async (p) => Array.from(new Uint8Array(await p.stateBytes())));
  await seekTo(demoOne, 9);
  assert.equal(await player(demoOne, (p, s) => p.loadState(new Uint8Array(s)), own), true);
  assert.ok(Math.abs((await player(demoOne, (p) => p.currentTime)) - 3) < 0.011);
  assert.equal((await shownMatchesRender(demoOne)).differing, 0);
  await demoOne.close();
});

test('a session or a state opened before its presentation says to open the presentation first, naming it', async () => {
  const page = await demoPage({ file: second });
  await seekTo(page, 0.5);
  const state = await player(page, async (p) => Array.from(new Uint8Array(await p.stateBytes())));
  const session = await player(page, (p) => p.sessionJson());
  await page.close();
  const empty = await browser.newPage();
  await empty.goto(pageUrl());
  const saidSession = await player(empty, async (p, s) => ({ ok: await p.openSession(s), said: p.shadowRoot.querySelector('.message').textContent }), session);
  assert.equal(saidSession.ok, false);
  assert.match(saidSession.said, /^Open the presentation first: this session is of second_\d+\.tlp \(SHA-256 [0-9a-f]{64}\)$/);
  const saidState = await player(empty, async (p, s) => ({ ok: await p.loadState(new Uint8Array(s)), said: p.shadowRoot.querySelector('.message').textContent }), state);
  assert.equal(saidState.ok, false);
  assert.match(saidState.said, /^Open the presentation first: this state is of second_\d+\.tlp \(SHA-256 [0-9a-f]{64}\)$/);
  const saidDamaged = await player(empty, async (p) => { await p.loadState(new Uint8Array([1, 2, 3])); return p.shadowRoot.querySelector('.message').textContent; });
  assert.equal(saidDamaged, 'Open the presentation first.');
  await empty.close();
});

test('screenshots of the player with its seek bar and its menu', async () => {
  const page = await demoPage();
  await page.setViewport({ width: 900, height: 780 });
  await page.waitForFunction(() => document.getElementById('player')._timelineLengthUs >= 0);
  await seekTo(page, 8.2);
  // The length is the look-ahead's: a second past the halt, as a render ends.
  const shown = await player(page, (p) => [p.shadowRoot.querySelector('.time').textContent, p.shadowRoot.querySelector('.seek').getAttribute('aria-valuetext')]);
  assert.match(shown[0], /^0:08\.[12] \/ 0:\d\d\.\d$/);
  assert.match(shown[1], /^8 seconds of \d+ seconds$/);
  await page.screenshot({ path: join(screenshotDir(), 'seek_bar.png') });
  await player(page, (p) => p.shadowRoot.querySelector('[data-act=menu]').click());
  const menu = await player(page, (p) => ({ expanded: p.shadowRoot.querySelector('[data-act=menu]').getAttribute('aria-expanded'), focus: p.shadowRoot.activeElement?.textContent }));
  assert.deepEqual(menu, { expanded: 'true', focus: 'Save session...' });
  await page.screenshot({ path: join(screenshotDir(), 'seek_menu.png') });
  await page.keyboard.press('Escape');
  assert.equal(await player(page, (p) => p.shadowRoot.activeElement?.dataset.act), 'menu');
  await page.close();
});
