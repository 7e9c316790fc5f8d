// The stepped test mode of the page against `tolp render`: the canvas pixel for pixel at several
// moments of the demo, with and without a script option and after a key press, and the sound
// pulled in that mode sample for sample.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  comparePixels, demo, launch, openFile, pageUrl, renderPng, renderWav, requireBrowser,
  scriptOptions, waitForState,
} from './support.mjs';

const setup = requireBrowser();
let browser;
before(async () => { browser = await launch(setup); });
after(async () => { await browser?.close(); });

/** Steps the page's player to `at` with the options and keys, and gives its pixels and sound. */
async function stepped(at, { options = '', keys = '' } = {}) {
  const page = await browser.newPage();
  const query = new URLSearchParams({ at: String(at) });
  if (options) query.set('options', options);
  if (keys) query.set('keys', keys);
  await page.goto(pageUrl(query.toString()));
  await openFile(page, demo);
  await waitForState(page, ['stepped', 'error']);
  const result = await page.evaluate(() => {
    const p = document.getElementById('player');
    return { state: p.state, error: p.error, pixels: Array.from(p.pixels()), audio: Array.from(p.pulledAudio || []) };
  });
  await page.close();
  assert.equal(result.state, 'stepped', result.error);
  return result;
}

const kMoments = [
  // [seconds, script options, keys]: the title fading in and rolling, the landscape by day and
  // by night, the ball in flight, the wait for a key, and after Space and a digit.
  [0.5, '', ''],
  [2.5, '', ''],
  [5.2, '', ''],
  [5.2, '-n', ''],
  [8.04, '-n', ''],
  [12.0, '', ''],
  [12.0, '', '11:space'],
  [13.3, '', '11:3'],
];

for (const [at, options, keys] of kMoments) {
  test(`the canvas at ${at} s${options ? ' with ' + options : ''}${keys ? ' after ' + keys : ''} is tolp render's frame`, async () => {
    const args = [...(keys ? ['--key', keys] : []), ...scriptOptions(options)];
    const expected = renderPng(at, args);
    const colours = new Set();
    for (let i = 0; i < expected.rgba.length; i += 4 * 97) colours.add((expected.rgba[i] << 16) | (expected.rgba[i + 1] << 8) | expected.rgba[i + 2]);
    assert.ok(colours.size > 1, 'the reference frame shows a picture, not one colour');
    const actual = await stepped(at, { options, keys });
    assert.equal(actual.pixels.length, expected.width * expected.height * 4);
    const { differing, first } = comparePixels(expected.rgba, actual.pixels);
    assert.equal(differing, 0, `${differing} pixels differ, the first at (${first % 640}, ${Math.floor(first / 640)})`);
  });
}

test('the sound pulled in the stepped mode is tolp render\'s track, sample for sample', async () => {
  for (const keys of ['', '11:space']) {
    const expected = renderWav(keys ? ['--key', keys] : []);
    const seconds = Math.ceil(expected.length / 44100) + 1;
    const actual = await stepped(seconds, { keys });
    assert.ok(actual.audio.length >= expected.length, `${actual.audio.length} samples, expected ${expected.length}`);
    let first = -1;
    for (let i = 0; i < expected.length && first < 0; ++i) if (expected[i] !== actual.audio[i]) first = i;
    assert.equal(first, -1, `the tracks differ from sample ${first}${keys ? ' with ' + keys : ''}`);
    assert.ok(actual.audio.slice(expected.length).every((s) => s === 0), 'silence after the end');
  }
});
