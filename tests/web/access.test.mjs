// The player for everyone: axe-core's WCAG 2.1 A and AA rules on the page and on a page with two
// elements, the keyboard (names, focus, Escape out of the canvas, Tab to the script), what the
// canvas and the live region say, less motion, the sound unlocked by one gesture anywhere, and
// the page at rest once nothing can change.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename, join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  clickPlay, demo, launch, openFile, packSecondPresentation, pageUrl, requireBrowser, screenshotDir,
  serve, sleep, sourceDir, tolp, waitForState,
} from './support.mjs';

const setup = requireBrowser();
const axePath = (() => {
  try {
    return createRequire(join(sourceDir, 'web', 'package.json')).resolve('axe-core/axe.min.js');
  } catch {
    return '';
  }
})();
let browser; // without the autoplay switch: sound needs a gesture, as in a browser by default
let second;
let server;
let lateSound;

/** The demo's sources with a script that is silent for two seconds, then blips and halts. */
function packLateSound() {
  const dir = join(screenshotDir(), 'late_sound');
  cpSync(join(sourceDir, 'examples', 'demo'), dir, { recursive: true });
  writeFileSync(join(dir, 'script.txt'), 'count 50\ngcls\npal1,100\nd1\ntc\nt100c\npcm3,2\nt50c\n\\\n');
  const out = join(screenshotDir(), 'late_sound.tlp');
  execFileSync(tolp, ['pack', dir, '-o', out]);
  return out;
}

before(async () => {
  browser = await launch(setup);
  second = packSecondPresentation();
  lateSound = packLateSound();
  const two = join(screenshotDir(), 'two.html');
  writeFileSync(two, `<!doctype html><html lang="en"><meta charset="utf-8"><title>Two players</title>
<body style="background:#fff;color:#111;font-family:sans-serif"><main><h1>Two presentations</h1>
<script src="tolp-player.js"></script>
<tolp-player id="a" src="demo.tlp" width="400" controls></tolp-player>
<tolp-player id="b" src="second.tlp" width="400" controls></tolp-player>
<p><button id="both">Play both</button></p>
<script>document.getElementById('both').addEventListener('click', () => { a.play(); b.play(); });</script>
</main></body></html>`);
  const auto = join(screenshotDir(), 'auto.html');
  writeFileSync(auto, `<!doctype html><html lang="en"><meta charset="utf-8"><title>Auto</title><body>
<script src="tolp-player.js"></script>
<tolp-player id="a" src="demo.tlp" width="300"></tolp-player><tolp-player id="b" src="second.tlp" width="300"></tolp-player>
<script>
  a.play(); b.play();
  setInterval(() => console.log([a.state, b.state, a._useAudioClock ? 'sound' : 'page', b._useAudioClock ? 'sound' : 'page'].join(' ')), 100);
</script></body></html>`);
  server = await serve({ 'two.html': two, 'auto.html': auto, 'demo.tlp': demo, 'second.tlp': second });
});
after(async () => { await browser?.close(); await server?.close(); });

async function axe(page) {
  await page.addScriptTag({ path: axePath });
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
    return { violations: r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) })), passes: r.passes.map((p) => p.id) };
  });
}

test('axe-core finds no WCAG 2.1 A or AA violation on the page and on a page with two elements', { skip: !axePath && 'axe-core is not installed (npm ci in web/)' }, async () => {
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 760 });
  const report = [];
  const views = [
    ['the first view', async () => { await page.goto(pageUrl()); }],
    ['a loaded presentation', async () => { await openFile(page, demo); await waitForState(page, ['ready']); }],
    ['two elements', async () => {
      await page.goto(server.base + 'two.html');
      await page.waitForFunction(() => ['a', 'b'].every((i) => document.getElementById(i).state === 'idle'));
    }],
    ['two elements playing', async () => {
      await page.click('#both');
      await page.waitForFunction(() => ['a', 'b'].every((i) => document.getElementById(i).state === 'playing'));
    }],
  ];
  for (const [name, show] of views) {
    await show();
    const r = await axe(page);
    report.push({ name, violations: r.violations, passes: r.passes.length });
    assert.deepEqual(r.violations, [], `${name}: ${JSON.stringify(r.violations)}`);
  }
  await page.screenshot({ path: join(screenshotDir(), 'two_players.png') });
  // The results, as a page to look at.
  const rows = report.map((r) => `<tr><td>${r.name}</td><td>${r.violations.length}</td><td>${r.passes}</td></tr>`).join('');
  await page.setContent(`<!doctype html><title>axe-core</title><h1>axe-core ${await page.evaluate(() => '')}WCAG 2.1 A and AA</h1>
<table border="1" cellpadding="6"><tr><th>View</th><th>Violations</th><th>Rules passed</th></tr>${rows}</table>`);
  await page.screenshot({ path: join(screenshotDir(), 'axe_results.png') });
  writeFileSync(join(screenshotDir(), 'axe_results.json'), JSON.stringify(report, null, 2));
  await page.close();
});

test('the first view says what to do; from disk ?src= says why it cannot fetch', async () => {
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 700 });
  await page.goto(pageUrl('src=demo.tlp'));
  const view = await page.evaluate(() => ({
    title: document.querySelector('h1').textContent,
    drop: document.getElementById('drop-text').textContent,
    label: document.querySelector('label[for=options]').textContent,
    hint: document.getElementById('options-hint').textContent,
    notice: document.getElementById('notice').hidden ? '' : document.getElementById('notice').textContent,
    status: document.getElementById('status').textContent,
    state: document.getElementById('player').state,
  }));
  await page.screenshot({ path: join(screenshotDir(), 'first_view.png') });
  assert.equal(view.title, 'Tolp');
  assert.match(view.drop, /^Drop a Tolp presentation \(\.tlp\) here/);
  assert.equal(view.label, 'Script options');
  assert.match(view.hint, /for example -n -x12/);
  assert.match(view.notice, /opened from a file \(file:\/\/\).*“demo\.tlp”.*web server/);
  assert.equal(view.status, 'demo.tlp', 'the name, not "No file chosen"');
  assert.equal(view.state, 'empty', 'no fetch tried');
  await page.close();
});

test('keyboard: names, visible focus, Escape out of the canvas, Tab to the script while it plays', async () => {
  const page = await browser.newPage();
  await page.goto(pageUrl());
  await openFile(page, second);
  await waitForState(page, ['ready']);
  // Tab from the start of the page: the page's controls, then the player's canvas and its controls.
  const order = [];
  for (let i = 0; i < 12; ++i) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => {
      let e = document.activeElement;
      while (e && e.shadowRoot && e.shadowRoot.activeElement) e = e.shadowRoot.activeElement;
      const style = getComputedStyle(e);
      const name = e.getAttribute('aria-label') || e.labels?.[0]?.textContent || e.textContent;
      return { tag: e.tagName.toLowerCase(), name: name.trim(), outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
    }));
  }
  const names = order.map((o) => o.tag + ':' + o.name);
  const name = basename(second);
  for (const want of ['input:Open a presentation…', 'input:Script options', 'select:Shape', `canvas:${name}: ready to play`, 'button:▶ Play']) {
    assert.ok(names.includes(want), `${want} in ${names.join(', ')}`);
  }
  for (const o of order) if (o.tag !== 'body') assert.ok(o.outline, `${o.tag} ${o.name}: a visible focus`);
  // Enter on the canvas starts it; the live region and the canvas say so. (The canvas itself:
  // after the Tabs above, the element's focus may rest on one of its controls.)
  await page.evaluate(() => document.getElementById('player').shadowRoot.querySelector('canvas').focus());
  await page.keyboard.press('Enter');
  await waitForState(page, ['playing']);
  const inside = () => page.evaluate(() => {
    const p = document.getElementById('player');
    const active = p.shadowRoot.activeElement;
    return {
      active: document.activeElement === p ? (active ? active.tagName.toLowerCase() + ':' + (active.dataset.act || '') : 'host') : 'page',
      live: p.shadowRoot.querySelector('[role=status]').textContent,
      label: p.shadowRoot.querySelector('canvas').getAttribute('aria-label'),
      role: p.shadowRoot.querySelector('canvas').getAttribute('role'),
    };
  });
  await sleep(200);
  assert.deepEqual(await inside(), { active: 'canvas:', live: `${name}: playing`, label: `${name}: playing`, role: 'application' });
  await page.keyboard.press('Tab');
  assert.equal((await inside()).active, 'canvas:', 'Tab goes to the script while it plays');
  await page.keyboard.press('Escape');
  assert.equal((await inside()).active, 'button:toggle', 'Escape moves the focus to the controls');
  await page.keyboard.press('Enter'); // the focused Pause button, by keyboard
  await page.waitForFunction(() => document.getElementById('player').paused);
  assert.equal((await inside()).live, `${name}: paused`);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('player').ended, { timeout: 20000 });
  await page.waitForFunction((n) => document.getElementById('player').shadowRoot.querySelector('[role=status]').textContent === n + ': ended', {}, name);
  await page.close();
});

test('with less motion asked for, nothing starts without a click', async () => {
  const page = await browser.newPage();
  await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  await page.goto(pageUrl());
  await openFile(page, second);
  await waitForState(page, ['ready']);
  await page.evaluate(() => document.getElementById('player').focus());
  await page.keyboard.press('Space');
  await page.keyboard.press('Enter');
  await page.evaluate(() => new Promise((r) => setTimeout(() => { document.getElementById('player').play(); r(); }, 5500)));
  await sleep(300);
  assert.equal(await page.evaluate(() => document.getElementById('player').state), 'ready', 'keys and a call without a gesture start nothing');
  await clickPlay(page);
  await waitForState(page, ['playing']);
  await page.close();
});

test('one gesture anywhere unlocks the sound of every player; the host page\'s click handler plays', async () => {
  const page = await browser.newPage();
  // No evaluate before the click: the driver's evaluations count as gestures. The page reports
  // its players' clocks itself.
  const reports = [];
  page.on('console', (m) => reports.push(m.text()));
  await page.goto(server.base + 'auto.html');
  const seen = async (text) => {
    for (let i = 0; i < 200 && !reports.includes(text); ++i) await sleep(50);
    return reports.includes(text);
  };
  assert.ok(await seen('playing playing page page'), 'both start silent on the page\'s clock: ' + reports.slice(-3));
  await page.mouse.click(5, 5); // one gesture, on the page's background
  assert.ok(await seen('playing playing sound sound'), 'both move to the sound clock: ' + reports.slice(-3));
  // A host page's own button: play() inside its click handler starts with sound.
  await page.goto(server.base + 'two.html');
  await page.click('#both');
  await page.waitForFunction(() => ['a', 'b'].every((i) => document.getElementById(i)._useAudioClock), { timeout: 10000 });
  await page.close();
});

test('at rest: the ticking stops after the end, the sound sleeps through silence and wakes in time; unmuting is the present', async () => {
  const page = await browser.newPage();
  await page.goto(pageUrl());
  await openFile(page, lateSound);
  await waitForState(page, ['ready']);
  await clickPlay(page);
  await waitForState(page, ['playing']);
  const look = () => page.evaluate(() => {
    const p = document.getElementById('player');
    return { t: p.currentTime, context: p._gain ? p._gain.context.state : 'none', played: p._played, sleeping: !!p._sleeping, buffered: p.bufferedSamples || 0, frames: p.frameTimes.length };
  });
  // Silent until script time 2 s: the context sleeps after a second of it.
  await page.waitForFunction(() => document.getElementById('player').currentTime > 1.5, { timeout: 10000 });
  assert.equal((await look()).context, 'suspended');
  // The blip at 2 s wakes it, and is heard within a buffer of its time.
  await page.waitForFunction(() => { const p = document.getElementById('player'); return p._gain.context.state === 'running'; }, { timeout: 5000, polling: 'raf' });
  const woke = await look();
  assert.ok(woke.t > 1.75 && woke.t < 2.1, `woke at ${woke.t} s`);
  // The end, then rest: no more ticks.
  await page.waitForFunction(() => document.getElementById('player')._sleeping, { timeout: 10000 });
  const rest = await look();
  await sleep(1000);
  const later = await look();
  assert.equal(later.frames, rest.frames, 'no tick after the end');
  assert.equal(later.context, 'suspended');
  await page.close();

  // Muted for a while, then unmuted: what is queued is at most about a buffer, not the muted stretch.
  const demoPage = await browser.newPage();
  await demoPage.goto(pageUrl());
  await openFile(demoPage, demo);
  await waitForState(demoPage, ['ready']);
  await clickPlay(demoPage);
  await demoPage.waitForFunction(() => document.getElementById('player').currentTime > 1, { timeout: 10000 });
  await demoPage.evaluate(() => { document.getElementById('player').muted = true; });
  await sleep(2500);
  await demoPage.evaluate(() => { document.getElementById('player').muted = false; });
  await sleep(400);
  const queued = await demoPage.evaluate(() => document.getElementById('player').bufferedSamples);
  assert.ok(queued < 44100 * 0.3, `${queued} samples queued after unmuting`);
  await demoPage.close();
});
