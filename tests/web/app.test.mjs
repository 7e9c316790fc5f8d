// The installable web app (build/web/app): its manifest as the browser reads it (the file
// handler for presentations), its service worker (a reload with the server gone still plays the
// demo), the launch queue's file opened, and its window in app mode.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { clickPlay, demo, launch, requireBrowser, screenshotDir, serve, sleep, waitForState, webDir } from './support.mjs';

const setup = requireBrowser();
const appDir = join(webDir, 'app');

/** The app's files, and the demo beside them, as a static server holds them. */
function appFiles() {
  const files = { '': join(appDir, 'index.html'), 'demo.tlp': demo };
  for (const name of readdirSync(appDir)) files[name] = join(appDir, name);
  return files;
}

test('the manifest parses without errors and lists the handler for presentations', async () => {
  const server = await serve(appFiles());
  const browser = await launch(setup);
  try {
    const page = await browser.newPage();
    await page.goto(server.base);
    const session = await page.createCDPSession();
    const result = await session.send('Page.getAppManifest');
    assert.deepEqual(result.errors, [], JSON.stringify(result.errors));
    const manifest = JSON.parse(result.data);
    assert.equal(manifest.name, 'Tolp');
    assert.equal(manifest.display, 'standalone');
    assert.ok(manifest.icons.some((i) => i.sizes === '512x512' && i.type === 'image/png'), 'a 512 px icon');
    const handler = manifest.file_handlers[0];
    assert.deepEqual(handler.accept, { 'application/x-tolp-presentation': ['.tlp'] });
    // As the browser took it (where this version reports its parse).
    if (result.manifest && result.manifest.fileHandlers) {
      assert.equal(result.manifest.fileHandlers[0].accepts[0].mimeType, 'application/x-tolp-presentation');
    }
    for (const icon of manifest.icons) {
      const response = await page.evaluate(async (src) => (await fetch(src)).status, icon.src);
      assert.equal(response, 200, icon.src);
    }
  } finally {
    await browser.close();
    await server.close();
  }
});

test('the service worker registers, and a reload with the server gone still plays the demo', async () => {
  const server = await serve(appFiles());
  const browser = await launch(setup, ['--autoplay-policy=no-user-gesture-required']);
  try {
    const page = await browser.newPage();
    await page.goto(server.base + '?src=demo.tlp');
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.reload(); // now under the worker, which keeps the demo as it passes
    await page.waitForFunction(() => navigator.serviceWorker.controller && document.getElementById('player').state === 'ready');
    await server.close();
    const gone = await page.evaluate(async () => { try { await fetch('/nothing-' + Math.random()); return false; } catch { return true; } });
    assert.ok(gone, 'the server is gone');
    await page.reload();
    await waitForState(page, ['ready', 'error']);
    assert.equal(await page.evaluate(() => document.getElementById('player').error), '');
    await clickPlay(page);
    await page.waitForFunction(() => document.getElementById('player').currentTime > 1.5, { timeout: 15000 });
    assert.equal(await page.evaluate(() => document.getElementById('status').textContent), 'demo.tlp');
  } finally {
    await browser.close();
    await server.close();
  }
});

test('a file the system hands to the launch queue is opened', async () => {
  const server = await serve(appFiles());
  const browser = await launch(setup);
  try {
    const page = await browser.newPage();
    // Headless Chromium has no installed app to launch: the queue is stood in for.
    await page.evaluateOnNewDocument(() => {
      Object.defineProperty(window, 'launchQueue', {
        configurable: true, value: { setConsumer(consumer) { window.__consumer = consumer; } },
      });
    });
    await page.goto(server.base);
    const bytes = readFileSync(demo).toString('base64');
    await page.evaluate(async (b64) => {
      const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const file = new File([data], 'double-clicked.tlp', { type: 'application/x-tolp-presentation' });
      await window.__consumer({ files: [{ kind: 'file', name: file.name, getFile: async () => file }] });
    }, bytes);
    await waitForState(page, ['ready']);
    assert.equal(await page.evaluate(() => document.getElementById('status').textContent), 'double-clicked.tlp');
  } finally {
    await browser.close();
    await server.close();
  }
});

test('the app in its own window (app mode)', async () => {
  const server = await serve(appFiles());
  const browser = await launch(setup, ['--autoplay-policy=no-user-gesture-required', `--app=${server.base}?src=demo.tlp`, '--window-size=900,700']);
  try {
    let page;
    for (let i = 0; i < 100 && !page; ++i) {
      page = (await browser.pages()).find((p) => p.url().startsWith(server.base));
      if (!page) await sleep(100);
    }
    assert.ok(page, 'the app window');
    await page.setViewport({ width: 900, height: 640 });
    await waitForState(page, ['ready']);
    await clickPlay(page);
    await page.waitForFunction(() => document.getElementById('player').currentTime > 6.5, { timeout: 20000 });
    await page.screenshot({ path: join(screenshotDir(), 'app_window.png') });
  } finally {
    await browser.close();
    await server.close();
  }
});
