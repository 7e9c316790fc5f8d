// The time controls for everyone: axe-core's WCAG 2.1 A and AA rules with the seek bar, the
// picture-change buttons, the resume offer and the menu shown; each of them named, reached by
// Tab with a visible focus and worked by keyboard.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { clickPlay, demo, launch, openFile, pageUrl, requireBrowser, screenshotDir, sourceDir, waitForState } from './support.mjs';

const setup = requireBrowser();
const axePath = (() => {
  try {
    return createRequire(join(sourceDir, 'web', 'package.json')).resolve('axe-core/axe.min.js');
  } catch {
    return '';
  }
})();
let browser;
before(async () => { browser = await launch(setup, ['--autoplay-policy=no-user-gesture-required']); });
after(async () => { await browser?.close(); });

const inPlayer = (page, f, arg) => page.evaluate((source, a) => (0, eval)(source)(document.getElementById('player'), a), f.toString(), arg);

/** A page with the demo paused at 6 s and a position remembered, so that a reload offers it. */
async function pausedDemo() {
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 820 });
  await page.goto(pageUrl());
  await openFile(page, demo);
  await waitForState(page, ['ready']);
  await clickPlay(page);
  await waitForState(page, ['playing']);
  await inPlayer(page, (p) => new Promise((r) => { p.addEventListener('seeked', r, { once: true }); p.currentTime = 6; }));
  await inPlayer(page, (p) => p.pause());
  await page.waitForFunction(() => { const p = document.getElementById('player'); return !p._pending && !p._traveling; });
  return page;
}

test('axe-core finds no WCAG 2.1 A or AA violation with the seek bar, the resume offer and the menu', { skip: !axePath && 'axe-core is not installed (npm ci in web/)' }, async () => {
  const page = await pausedDemo();
  await page.reload();
  await openFile(page, demo);
  await waitForState(page, ['ready']);
  await page.waitForFunction(() => !document.getElementById('player').shadowRoot.querySelector('[data-act=resume]').hidden);
  await page.addScriptTag({ path: axePath });
  const run = () => page.evaluate(async () => {
    const r = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
    return r.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
  assert.deepEqual(await run(), [], 'the resume offer shown');
  await inPlayer(page, (p) => p.shadowRoot.querySelector('[data-act=menu]').click());
  assert.deepEqual(await run(), [], 'the menu open');
  await page.screenshot({ path: join(screenshotDir(), 'timeline_controls.png') });
  await page.close();
});

test('every time control has a name, is reached by Tab with a visible focus, and works by keyboard', async () => {
  const page = await pausedDemo();
  const seen = [];
  // From the bar's first button back to the seek bar before it, then on through the bar.
  await inPlayer(page, (p) => p.shadowRoot.querySelector('[data-act=toggle]').focus());
  await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  await page.keyboard.up('Shift');
  for (let i = 0; i < 14; ++i) {
    seen.push(await page.evaluate(() => {
      let e = document.activeElement;
      while (e && e.shadowRoot && e.shadowRoot.activeElement) e = e.shadowRoot.activeElement;
      const style = getComputedStyle(e);
      return {
        act: e.dataset ? e.dataset.act || '' : '', name: (e.getAttribute('aria-label') || e.textContent).trim(),
        outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2,
      };
    }));
    await page.keyboard.press('Tab');
  }
  const byAct = Object.fromEntries(seen.map((s) => [s.act, s]));
  const wanted = {
    seek: 'Seek', toggle: 'Resume', restart: 'Restart', previous: 'Previous picture change', next: 'Next picture change', menu: 'Menu',
  };
  for (const [act, name] of Object.entries(wanted)) {
    assert.ok(byAct[act], `${act} is reached by Tab: ${seen.map((s) => s.act).join(' ')}`);
    assert.equal(byAct[act].name, name);
    assert.ok(byAct[act].outline, `${act}: a visible focus`);
  }
  // The slider by keyboard: Right 5 s on, Shift+Left 1 s back, Home the start; its words follow.
  await inPlayer(page, (p) => p.shadowRoot.querySelector('.seek').focus());
  const press = async (key, shift = false) => {
    const done = inPlayer(page, (p) => new Promise((r) => p.addEventListener('seeked', () => r(p.currentTime), { once: true })));
    if (shift) await page.keyboard.down('Shift');
    await page.keyboard.press(key);
    if (shift) await page.keyboard.up('Shift');
    const t = await done;
    return { t: Math.round(t * 10) / 10, text: await inPlayer(page, (p) => p.shadowRoot.querySelector('.seek').getAttribute('aria-valuetext')) };
  };
  const from = Math.round((await inPlayer(page, (p) => p.currentTime)) * 10) / 10;
  const right = await press('ArrowRight');
  assert.ok(Math.abs(right.t - (from + 5)) < 0.06, `${right.t} after Right from ${from}`);
  assert.match(right.text, /^1[01] seconds of 1\d seconds$/);
  assert.ok(Math.abs((await press('ArrowLeft', true)).t - (from + 4)) < 0.06);
  assert.equal((await press('Home')).t, 0);
  // The menu by keyboard: Enter opens it with the focus on its first item, Escape closes it.
  await inPlayer(page, (p) => p.shadowRoot.querySelector('[data-act=menu]').focus());
  await page.keyboard.press('Enter');
  assert.deepEqual(await inPlayer(page, (p) => [p.shadowRoot.activeElement.textContent, p.shadowRoot.querySelector('[data-act=menu]').getAttribute('aria-expanded')]), ['Save session...', 'true']);
  const items = await inPlayer(page, (p) => [...p.shadowRoot.querySelectorAll('.menu button')].map((b) => b.textContent));
  assert.deepEqual(items, ['Save session...', 'Open session...', 'Save state...', 'Load state...']);
  await page.keyboard.press('Escape');
  assert.deepEqual(await inPlayer(page, (p) => [p.shadowRoot.activeElement.dataset.act, p.shadowRoot.querySelector('.menu').hidden]), ['menu', true]);
  await page.close();
});
