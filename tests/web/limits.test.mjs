// What the page refuses before reading it, and the names it shows for ?src=: a presentation
// larger than the player takes, judged by the length a server declares, by what a server sends
// without one, and by a chosen file's size; names from the URL's path, decoded where they decode.
import assert from 'node:assert/strict';
import { truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  clickPlay, demo, infoFailure, launch, openFile, packSecondPresentation, requireBrowser, screenshotDir,
  serve, waitForState,
} from './support.mjs';

const setup = requireBrowser();
const kLimit = 268435456;
let browser;
let server;
let sent = {}; // bytes each streaming route has sent
let big;
let second;

/** Declares a length past the limit and sends a little of it, then holds the connection. */
function declared(request, response) {
  response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(300000000) });
  response.write(Buffer.alloc(4096));
  sent.declared = 4096;
  request.on('close', () => response.destroy());
}

/** Sends zeros with no length, as long as the reader takes them (up to 1 GiB). */
function endless(request, response) {
  response.writeHead(200, { 'content-type': 'application/octet-stream' });
  const chunk = Buffer.alloc(1 << 20);
  sent.endless = 0;
  const pump = () => {
    while (sent.endless < 1 << 30) {
      sent.endless += chunk.length;
      if (!response.write(chunk)) { response.once('drain', pump); return; }
    }
    response.end();
  };
  response.on('close', () => { sent.closed = true; });
  pump();
}

before(async () => {
  browser = await launch(setup, ['--autoplay-policy=no-user-gesture-required']);
  big = join(screenshotDir(), 'big.tlp');
  writeFileSync(big, '');
  truncateSync(big, 300000000); // sparse: nothing is read from it
  second = packSecondPresentation();
  server = await serve({ 'declared.tlp': declared, 'endless.tlp': endless, 'demo.tlp': demo, 'my demo.tlp': demo, 'second.tlp': second });
});
after(async () => { await browser?.close(); await server?.close(); });

const shown = (page) => page.evaluate(() => {
  const p = document.getElementById('player');
  return { state: p.state, error: p.error, status: document.getElementById('status').textContent };
});

test('a presentation larger than the player takes is refused before it is read, with the reason tolp info gives', async () => {
  const tooLarge = infoFailure(big); // "not a presentation: the file has 300000000 bytes; ..."
  assert.match(tooLarge, /300000000 bytes/);
  const cases = [
    // [how it comes, what the page says]
    ['?src=declared.tlp', 'declared.tlp: ' + tooLarge],
    ['?src=endless.tlp', `endless.tlp: not a presentation: the file has more than ${kLimit} bytes; a presentation has at most ${kLimit}`],
    ['file', 'big.tlp: ' + tooLarge],
  ];
  for (const [how, reason] of cases) {
    sent = {};
    const page = await browser.newPage();
    if (how === 'file') {
      await page.goto(server.base + 'tolp.html');
      await openFile(page, big);
    } else {
      await page.goto(server.base + 'tolp.html' + how);
    }
    await waitForState(page, ['error', 'ready'], 60000);
    const s = await shown(page);
    assert.equal(s.state, 'error', how);
    assert.equal(s.error, reason, how);
    assert.equal(s.status, reason, how);
    const memory = (await page.metrics()).JSHeapUsedSize;
    assert.ok(memory < 64 << 20, `${how}: ${memory} bytes of heap kept`);
    await page.close();
  }
  // Reading stopped at the limit, not at the end of what the server would send.
  assert.ok(sent.endless === undefined || sent.endless < kLimit + (128 << 20), `${sent.endless} bytes sent`);
});

test('?src= names come from the URL\'s path, decoded safely; the status keeps the name to the end', async () => {
  const cases = [
    // [?src= as written in the page's address, the state, the status line]
    ['demo.tlp%3Fx%3D%25ZZ', 'stepped', 'demo.tlp'],
    ['my%2520demo.tlp', 'stepped', 'my demo.tlp'],
    ['sub/..%2Fdemo.tlp', 'stepped', 'demo.tlp'],
    ['bad%25ZZ.tlp', 'error', /^Cannot fetch bad%ZZ\.tlp: 40\d /],
  ];
  for (const [src, state, status] of cases) {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`${server.base}tolp.html?at=0.5&src=${src}`);
    await waitForState(page, ['stepped', 'error'], 20000);
    const s = await shown(page);
    assert.equal(s.state, state, src);
    if (status instanceof RegExp) assert.match(s.status, status, src); else assert.equal(s.status, status, src);
    assert.deepEqual(errors, [], src);
    await page.close();
  }
  const page = await browser.newPage();
  await page.goto(server.base + 'tolp.html?src=second.tlp');
  await waitForState(page, ['ready']);
  assert.equal((await shown(page)).status, 'second.tlp');
  await clickPlay(page);
  await page.waitForFunction(() => document.getElementById('player').ended, { timeout: 30000 });
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('—'));
  assert.equal((await shown(page)).status, 'second.tlp — ended');
  await page.close();
});
