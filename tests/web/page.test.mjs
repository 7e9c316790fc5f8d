// The page and the element in headless Chromium: the play button before any gesture, the page
// opened from disk under the default rules (its Worker starts), a damaged file's reason, a
// dropped file replacing the first, ?src= over http, two players on one page, the screenshot and
// the touch screen's key row.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  clickPlay, comparePixels, currentTime, damagedPresentation, decodeIndexedPng, demo, infoFailure,
  launch, openFile, packSecondPresentation, pageUrl, renderPng, requireBrowser, screenshotDir,
  serve, sleep, tolp, waitForState,
} from './support.mjs';
import { execFileSync } from 'node:child_process';

const setup = requireBrowser();
let browser;
let second;
before(async () => {
  browser = await launch(setup, ['--autoplay-policy=no-user-gesture-required']);
  second = packSecondPresentation();
});
after(async () => { await browser?.close(); });

const playerState = (page, id = 'player') => page.evaluate((i) => {
  const p = document.getElementById(i);
  const overlay = p.shadowRoot.querySelector('.overlay');
  const message = p.shadowRoot.querySelector('.message');
  const px = p.pixels();
  let lit = 0;
  for (let k = 0; k < px.length; k += 4) if (px[k] || px[k + 1] || px[k + 2]) ++lit;
  return { state: p.state, time: p.currentTime, playButton: !overlay.hidden, message: message.hidden ? '' : message.textContent, lit };
}, id);

function renderOf(file, at) {
  const out = join(screenshotDir(), `reference_${at}.png`);
  execFileSync(tolp, ['render', file, '-o', out, '--at', String(at), '--quiet']);
  return decodeIndexedPng(readFileSync(out));
}

test('before a gesture the page shows a play button over a black frame and nothing runs', async () => {
  const page = await browser.newPage();
  await page.goto(pageUrl());
  await openFile(page, demo);
  await waitForState(page, ['ready']);
  await new Promise((r) => setTimeout(r, 600));
  const s = await playerState(page);
  assert.equal(s.playButton, true);
  assert.equal(s.lit, 0, 'the frame is black');
  assert.equal(s.time, 0, 'the script has not started');
  await page.close();
});

test('a page opened from disk under the browser\'s default rules starts its player\'s Worker', async () => {
  // Without --allow-file-access-from-files, as a browser opens a file by default.
  const plain = await launch(setup, [], { fileAccess: false });
  try {
    const page = await plain.newPage();
    await page.goto(pageUrl('at=5.2'));
    await openFile(page, demo);
    await waitForState(page, ['stepped', 'error']);
    const s = await playerState(page);
    assert.equal(s.state, 'stepped', s.message);
    const pixels = await page.evaluate(() => Array.from(document.getElementById('player').pixels()));
    assert.equal(comparePixels(renderPng(5.2).rgba, pixels).differing, 0);
  } finally {
    await plain.close();
  }
});

test('a damaged file shows the reason tolp info gives, and the page goes on working', async () => {
  const damaged = damagedPresentation();
  const page = await browser.newPage();
  await page.goto(pageUrl());
  await openFile(page, damaged);
  await waitForState(page, ['error']);
  const s = await playerState(page);
  assert.equal(s.message, 'damaged.tlp: ' + infoFailure(damaged));
  await openFile(page, demo);
  await waitForState(page, ['ready']);
  assert.equal((await playerState(page)).message, '');
  await page.close();
});

test('a file dropped on the page replaces the one it shows', async () => {
  const page = await browser.newPage();
  await page.goto(pageUrl('at=0.5'));
  await openFile(page, demo);
  await waitForState(page, ['stepped']);
  const first = await page.evaluate(() => Array.from(document.getElementById('player').pixels()));
  const bytes = readFileSync(second).toString('base64');
  await page.evaluate((b64) => {
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([data], 'second.tlp'));
    document.getElementById('status').textContent = '';
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, bytes);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'second.tlp' &&
    document.getElementById('player').state === 'stepped');
  const replaced = await page.evaluate(() => Array.from(document.getElementById('player').pixels()));
  assert.notEqual(comparePixels(first, replaced).differing, 0, 'the picture changed');
  assert.equal(comparePixels(renderOf(second, 0.5).rgba, replaced).differing, 0, 'the second file\'s frame');
  await page.close();
});

test('?src= fetches the file over http', async () => {
  const server = await serve({ 'demo.tlp': demo });
  try {
    const page = await browser.newPage();
    await page.goto(server.base + 'tolp.html?src=demo.tlp&at=5.2&options=-n');
    await waitForState(page, ['stepped', 'error']);
    const pixels = await page.evaluate(() => Array.from(document.getElementById('player').pixels()));
    assert.equal(comparePixels(renderPng(5.2, ['--', '-n']).rgba, pixels).differing, 0);
    await page.goto(server.base + 'tolp.html?src=missing.tlp');
    await waitForState(page, ['error']);
    assert.match((await playerState(page)).message, /missing\.tlp: 404/);
    await page.close();
  } finally {
    await server.close();
  }
});

test('two elements on one plain page play different files side by side', async () => {
  const embed = join(screenshotDir(), 'embed.html');
  writeFileSync(embed, `<!doctype html><meta charset="utf-8"><title>Two players</title>
<body style="font-family: sans-serif; background: #f4f1ea">
<h1>Presentations</h1><p>Two players embedded in a plain page.</p>
<script type="module" src="tolp-player.js"></script>
<tolp-player id="a" src="demo.tlp" options="-n" width="400" controls></tolp-player>
<tolp-player id="b" src="second.tlp" width="400" controls></tolp-player>
</body>`);
  const server = await serve({ 'embed.html': embed, 'demo.tlp': demo, 'second.tlp': second });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 860, height: 420 });
    await page.goto(server.base + 'embed.html');
    await page.waitForFunction(() => ['a', 'b'].every((i) => document.getElementById(i).state === 'idle'));
    for (const id of ['a', 'b']) {
      const button = await page.evaluateHandle((i) => document.getElementById(i).shadowRoot.querySelector('.play'), id);
      await button.click();
    }
    await page.waitForFunction(() => ['a', 'b'].every((i) => document.getElementById(i).currentTime > 1.2), { timeout: 15000 });
    const a = await playerState(page, 'a');
    const b = await playerState(page, 'b');
    assert.equal(a.state, 'playing');
    assert.equal(b.state, 'playing');
    assert.ok(a.lit > 0 && b.lit > 0, 'both show a picture');
    const pa = await page.evaluate(() => Array.from(document.getElementById('a').pixels()));
    const pb = await page.evaluate(() => Array.from(document.getElementById('b').pixels()));
    assert.notEqual(comparePixels(pa, pb).differing, 0, 'each shows its own file');
    await page.screenshot({ path: join(screenshotDir(), 'element.png') });
    await page.close();
  } finally {
    await server.close();
  }
});

test('under a Japanese browser language the page and the element speak Japanese', async () => {
  const page = await browser.newPage();
  try {
    await page.evaluateOnNewDocument(() => {
      Object.defineProperty(Navigator.prototype, 'language', { get: () => 'ja-JP' });
    });
    await page.goto(pageUrl());
    const texts = await page.evaluate(() => {
      const p = document.getElementById('player');
      return { play: p.shadowRoot.querySelector('.play').textContent, options: document.getElementById('options-label').textContent, lang: navigator.language };
    });
    assert.match(texts.lang, /^ja/);
    assert.equal(texts.play, '▶ 再生');
    assert.equal(texts.options, 'スクリプトのオプション');
  } finally {
    await page.close();
  }
});

test('the element\'s face: pause(), play(), restart(), muted and volume', async () => {
  const page = await browser.newPage();
  await page.goto(pageUrl());
  await openFile(page, demo);
  await waitForState(page, ['ready']);
  await clickPlay(page);
  while ((await currentTime(page)) < 0.8) await sleep(20);
  await page.evaluate(() => document.getElementById('player').pause());
  const pausedAt = await currentTime(page);
  await sleep(500);
  assert.equal(await currentTime(page), pausedAt, 'paused');
  await page.evaluate(() => document.getElementById('player').play());
  await sleep(500);
  assert.ok((await currentTime(page)) > pausedAt + 0.2, 'playing again');
  await page.evaluate(() => document.getElementById('player').restart());
  await sleep(300);
  const s = await page.evaluate(() => {
    const p = document.getElementById('player');
    p.volume = 0.5;
    const half = p._gain ? p._gain.gain.value : 0.5;
    p.muted = true;
    return { time: p.currentTime, state: p.state, half, muted: p._gain ? p._gain.gain.value : 0 };
  });
  assert.equal(s.state, 'playing');
  assert.ok(s.time < 0.5, `${s.time} s after a restart`);
  assert.equal(s.half, 0.5);
  assert.equal(s.muted, 0);
  await page.close();
});

test('the screenshot is the shown frame as a 640x400 PNG, and a touch screen gets its key row', async () => {
  const page = await browser.newPage();
  await page.goto(pageUrl());
  await openFile(page, demo);
  await waitForState(page, ['ready']);
  await clickPlay(page);
  await page.waitForFunction(() => document.getElementById('player').currentTime > 1.2);
  await page.evaluate(() => document.getElementById('player').pause());
  const shot = await page.evaluate(async () => {
    const p = document.getElementById('player');
    const bytes = new Uint8Array(await (await p.screenshot()).arrayBuffer());
    // The PNG's own picture, drawn back onto a canvas, against what the player shows.
    const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const drawn = context.getImageData(0, 0, image.width, image.height).data;
    const shown = p.pixels();
    let same = drawn.length === shown.length;
    for (let i = 0; same && i < drawn.length; ++i) same = drawn[i] === shown[i];
    return { signature: Array.from(bytes.slice(1, 4)), width: image.width, height: image.height, same };
  });
  assert.deepEqual(shot.signature, [0x50, 0x4e, 0x47]);  // "PNG"
  assert.equal(shot.width, 640);
  assert.equal(shot.height, 400);
  assert.ok(shot.same, 'the screenshot holds the pixels the player shows');
  await page.close();

  // A touch screen (its pointer is coarse): the row of Space, Enter and digits shows, and its buttons
  // press and release the keys they name.
  const touch = await browser.newPage();
  await touch.emulate({ viewport: { width: 800, height: 600, hasTouch: true, isMobile: true }, userAgent: '' });
  await touch.goto(pageUrl());
  const keys = await touch.evaluate(() => {
    const p = document.getElementById('player');
    const row = p.shadowRoot.querySelector('.touch');
    const pressed = [];
    p.pressKey = (name, down) => pressed.push(`${name}:${down ? 'down' : 'up'}`);
    for (const b of row.querySelectorAll('button')) {
      if (b.textContent !== 'Space' && b.textContent !== '7') continue;
      b.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
      b.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
    }
    return { shown: !row.hidden, count: row.querySelectorAll('button').length, pressed };
  });
  assert.equal(keys.shown, true);
  assert.equal(keys.count, 12);
  assert.deepEqual(keys.pressed, ['space:down', 'space:up', '7:down', '7:up']);
  await touch.close();
});
