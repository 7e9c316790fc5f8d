// The site of `tolp site` in headless Chromium, opened from disk under the browser's default
// rules: the index loads and draws its grid, names from files stay text, the search filters as
// you type, an item page's player plays to a picture, and a flashing item waits behind its
// warning until it is asked for; a large index flown through settles with its items in order.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { demo, launch, requireBrowser, screenshotDir, sleep, tolp, webDir } from './support.mjs';

const setup = requireBrowser();
const kEvil = '<img src=x onerror=alert(1)>.tlp';
let browser;
let out;

/** The slug `tolp site` gives a relative path: read from the index's first piece. */
async function slugOf(page, name) {
  return page.evaluate((n) => {
    const card = [...document.querySelectorAll('.card')].find((c) => !c.hidden && c.querySelector('.name').textContent === n);
    return card ? card.getAttribute('href').replace(/^items\/|\.html$/g, '') : '';
  }, name);
}

before(async () => {
  browser = await launch(setup, ['--autoplay-policy=no-user-gesture-required'], { fileAccess: false });
  const work = mkdtempSync(join(tmpdir(), 'tolp-site-'));
  const inputs = join(work, 'in');
  const flash = join(work, 'flash-src');
  mkdirSync(inputs);
  mkdirSync(flash);
  // White and black in turn every 0.1 s: five flashes a second.
  writeFileSync(join(flash, 'presentation.json'), JSON.stringify({
    first_number: 1, time_scale: 100, mark_number: 1, blocks: [[], [], []], script: 'script.txt',
    graphics: [{ palette: [[0, 0, 0], [15, 15, 15]] }],
  }));
  writeFileSync(join(flash, 'script.txt'),
    'pal0\ntc\nt50c\n[10\nbox 0,0,639,399,0,0,0,1\nt10c\nbox 0,0,639,399,0,0,0,0\nt10c\n]\nt100c\n\\\n');
  execFileSync(tolp, ['pack', flash, '-o', join(inputs, 'flash.tlp')]);
  copyFileSync(demo, join(inputs, 'demo.tlp'));
  copyFileSync(demo, join(inputs, kEvil));
  out = join(work, 'site');
  execFileSync(tolp, ['site', inputs, out, '--player', join(webDir, 'tolp-player.js')], { stdio: 'pipe' });
});

after(async () => {
  if (browser) await browser.close();
});

async function openIndex(scheme = 'light') {
  const page = await browser.newPage();
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
  await page.setViewport({ width: 1000, height: 700 });
  await page.evaluateOnNewDocument(() => { window.alerted = 0; window.alert = () => { window.alerted++; }; });
  await page.goto('file://' + join(out, 'index.html'));
  await page.waitForFunction(() => document.querySelectorAll('.card:not([hidden]) .name').length === 3 &&
    [...document.querySelectorAll('.card:not([hidden]) .name')].every((n) => n.textContent.trim()), { timeout: 10000 });
  await sleep(200); // the thumbnails
  return page;
}

test('the index loads from disk, and names from files are text', async () => {
  const page = await openIndex();
  const seen = await page.evaluate(() => ({
    names: [...document.querySelectorAll('.card:not([hidden]) .name')].map((n) => n.textContent),
    times: [...document.querySelectorAll('.card:not([hidden]) .meta span:first-child')].map((n) => n.textContent),
    badges: [...document.querySelectorAll('.card:not([hidden]) .badge')].map((n) => n.textContent),
    stray: document.querySelectorAll('img[src="x"]').length,
    alerted: window.alerted,
    thumbs: [...document.querySelectorAll('.card:not([hidden]) img')].every((i) => i.complete && i.naturalWidth === 192),
  }));
  assert.deepEqual(seen.names, [kEvil, 'demo.tlp', 'flash.tlp']);
  assert.equal(seen.times[1], '0:19.8');
  assert.match(seen.badges[2], /flashes/);
  assert.equal(seen.stray, 0);
  assert.equal(seen.alerted, 0);
  assert.ok(seen.thumbs, 'every thumbnail shows');
  await page.screenshot({ path: join(screenshotDir(), 'site_index_light.png') });
  // The short animation while the pointer is on a card, the still picture again after.
  const card = await page.$('.card:not([hidden])');
  await card.hover();
  await page.waitForFunction(() => {
    const img = document.querySelector('.card:not([hidden]) img');
    return img.src.endsWith('/preview.gif') && img.complete && img.naturalWidth === 160;
  }, { timeout: 5000 });
  await page.mouse.move(990, 690);
  await page.waitForFunction(() => document.querySelector('.card:not([hidden]) img').src.endsWith('/thumb.png'));
  // A presentation that flashes is never animated in the index.
  const cards = await page.$$('.card:not([hidden])');
  await cards[2].hover();
  await sleep(300);
  assert.match(await cards[2].$eval('img', (i) => i.src), /\/thumb\.png$/);
  const dark = await openIndex('dark');
  await dark.screenshot({ path: join(screenshotDir(), 'site_index_dark.png') });
  const background = await dark.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
  assert.equal(background, 'rgb(18, 19, 20)');
  await dark.close();
  await page.close();
});

test('the search filters as you type, the sort and the filter reorder', async () => {
  const page = await openIndex();
  const names = () => page.evaluate(() => [...document.querySelectorAll('.card:not([hidden]) .name')].map((n) => n.textContent));
  await page.type('#search', 'FLA');
  await page.waitForFunction(() => document.querySelectorAll('.card:not([hidden])').length === 1);
  assert.deepEqual(await names(), ['flash.tlp']);
  assert.match(await page.$eval('#status', (s) => s.textContent), /^1 presentation matches$/);
  await page.click('#search', { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.waitForFunction(() => document.querySelectorAll('.card:not([hidden])').length === 3);
  await page.select('#sort', 'duration');
  await page.waitForFunction(() => document.querySelector('.card:not([hidden]) .name').textContent === 'flash.tlp');
  await page.click('#direction');
  await page.waitForFunction(() => document.querySelector('.card:not([hidden]) .name').textContent !== 'flash.tlp');
  await page.click('#flagged');
  await page.waitForFunction(() => document.querySelectorAll('.card:not([hidden])').length === 1);
  assert.deepEqual(await names(), ['flash.tlp']);
  // Back to all, longest first: Tab goes through the cards in that order.
  await page.click('#flagged');
  await page.waitForFunction(() => document.querySelectorAll('.card:not([hidden])').length === 3);
  const order = await page.evaluate(() => [...document.querySelectorAll('.card:not([hidden])')]
    .sort((a, b) => a.getBoundingClientRect().left - b.getBoundingClientRect().left).map((c) => c.title));
  await page.focus('#flagged');
  const tabbed = [];
  for (let i = 0; i < 3; ++i) {
    await page.keyboard.press('Tab');
    tabbed.push(await page.evaluate(() => document.activeElement.title));
  }
  assert.deepEqual(tabbed, order);
  // The view is in the address: opened again from it, the index shows the same.
  assert.equal(new URL(page.url()).hash, '#sort=duration&desc=1');
  await page.type('#search', 'fla');
  const again = await browser.newPage();
  await again.goto(page.url());
  await again.waitForFunction(() => document.querySelectorAll('.card:not([hidden])').length === 1 &&
    document.querySelector('.card:not([hidden]) .name').textContent === 'flash.tlp');
  assert.equal(await again.$eval('#search', (s) => s.value), 'fla');
  assert.equal(await again.$eval('#sort', (s) => s.value), 'duration');
  await again.close();
  await page.close();
});

test('an item page plays to a picture', async () => {
  const index = await openIndex();
  const slug = await slugOf(index, 'demo.tlp');
  await index.close();
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 1000 });
  const requested = [];
  page.on('request', (r) => requested.push(r.url().split('/').pop()));
  await page.goto('file://' + join(out, 'items', slug + '.html'));
  await page.waitForFunction(() => document.getElementById('player').state === 'idle');
  assert.ok(!requested.includes('data.js'), 'nothing read before play');
  await page.screenshot({ path: join(screenshotDir(), 'site_item.png') });
  await (await page.evaluateHandle(() => document.getElementById('player').shadowRoot.querySelector('.play'))).click();
  await page.waitForFunction(() => document.getElementById('player').currentTime > 1.5, { timeout: 20000 });
  const lit = await page.evaluate(() => {
    const p = document.getElementById('player').pixels();
    let sum = 0;
    for (let i = 0; i < p.length; i += 4) sum += p[i] + p[i + 1] + p[i + 2];
    return sum / (p.length / 4) / 3;
  });
  assert.ok(lit > 40, `the title shows (mean ${lit})`);
  const link = await page.evaluate(() => {
    const a = document.querySelector('.moment');
    a.dispatchEvent(new PointerEvent('pointerenter'));
    return a.getAttribute('href');
  });
  assert.match(link, /^#t=\d+\.\d\d$/);
  assert.ok(Number(link.slice(3)) > 1.5);
  await page.close();
});

test('a flashing item waits behind its warning until asked', async () => {
  const index = await openIndex();
  const slug = await slugOf(index, 'flash.tlp');
  await index.close();
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 800 });
  const requested = [];
  page.on('request', (r) => requested.push(r.url().split('/').pop()));
  await page.goto('file://' + join(out, 'items', slug + '.html'));
  await sleep(300);
  assert.ok(await page.$eval('.flash-warning', (w) => getComputedStyle(w).display !== 'none'));
  await page.screenshot({ path: join(screenshotDir(), 'site_flash_warning.png') });
  // Keys and clicks on the player do nothing while the warning shows.
  await page.keyboard.press('Tab');
  await page.keyboard.press('Space');
  await page.mouse.click(320, 250);
  await sleep(300);
  assert.ok(!requested.includes('data.js'), 'nothing read before the choice');
  assert.equal(await page.$eval('#player', (p) => p.currentTime), 0);
  await page.click('.show-anyway');
  await page.waitForFunction(() => document.getElementById('player').currentTime > 0.2, { timeout: 20000 });
  assert.ok(requested.includes('data.js'));
  assert.ok(await page.$eval('.flash-warning', (w) => getComputedStyle(w).display === 'none'));
  await page.close();
});

// An index of 20,000 items (generated pieces over this site's items and assets): a grid that
// flies past at more than a screen a frame shows blank cards (nothing to lay out), and once it
// settles every card in view shows its item, the cards in the document in item order (Tab).
test('a grid flown through settles with its items, in order', async () => {
  const big = mkdtempSync(join(tmpdir(), 'tolp-site-big-'));
  cpSync(out, big, { recursive: true });
  const first = readFileSync(join(out, 'index', 'name-0000.js'), 'utf8');
  const items = JSON.parse(first.slice(first.indexOf('['), first.lastIndexOf(']') + 1));
  const kCount = 20000, kPiece = 500;
  for (const order of ['name', 'duration', 'size', 'date']) {
    for (let k = 0; k * kPiece < kCount; ++k) {
      const records = [];
      for (let i = k * kPiece; i < (k + 1) * kPiece; ++i) {
        const r = items[i % items.length];
        records.push([r[0], 'item-' + String(i).padStart(5, '0'), r[2], r[3], r[4], r[5]]);
      }
      writeFileSync(join(big, 'index', `${order}-${String(k).padStart(4, '0')}.js`),
        `tolpIndex.piece(${JSON.stringify(order)},${k},${JSON.stringify(records)});\n`);
    }
  }
  writeFileSync(join(big, 'index', 'meta.js'), `tolpIndex.meta(${JSON.stringify({ count: kCount, piece: kPiece, flagged: 0 })});\n`);
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 700 });
  await page.goto('file://' + join(big, 'index.html'));
  await page.waitForFunction(() => [...document.querySelectorAll('.card:not([hidden]) .name')].some((n) => n.textContent.trim()), { timeout: 10000 });
  const flight = await page.evaluate(() => new Promise((resolve) => {
    const blank = [];
    let frames = 0;
    const step = () => {
      // What the frame before this one drew, after a jump of several screens.
      if (frames > 1) blank.push([...document.querySelectorAll('.card:not([hidden]) .name')].every((n) => n.textContent === '\u00a0'));
      if (++frames > 12) { resolve(blank); return; }
      scrollBy(0, 5000);
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }));
  assert.ok(flight.length > 0 && flight.every((b) => b), 'cards blank while the grid flies past');
  await page.waitForFunction(() => {
    const names = [...document.querySelectorAll('.card:not([hidden]) .name')];
    return names.length > 0 && names.every((n) => /^item-\d{5}$/.test(n.textContent));
  }, { timeout: 10000 });
  const settled = await page.evaluate(() => [...document.querySelectorAll('.card:not([hidden])')].map((c) => c.querySelector('.name').textContent));
  assert.deepEqual(settled, settled.slice().sort(), 'the cards are in the document in item order');
  const number = (n) => Number(n.slice(5));
  assert.equal(number(settled[settled.length - 1]) - number(settled[0]), settled.length - 1, 'one card per item in view');
  await page.close();
  rmSync(big, { recursive: true, force: true });
});
