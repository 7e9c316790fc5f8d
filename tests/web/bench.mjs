// Measures the web player in headless Chromium (not part of the test suite): the page's transfer
// size, the time from a file's bytes to a playback ready to start, the main thread's time per
// animation frame while the demo plays, long tasks, the page's CPU while the demo waits for a
// key, and underruns of the sound. Usage: node tests/web/bench.mjs (after make build web).
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import {
  clickPlay, currentTime, demo, launch, sourceDir, tolp, openFile, pageUrl, playDemoInRealTime, requireBrowser, sleep, waitForState, webDir,
} from './support.mjs';

// ---- CPU over the whole browser process tree, from /proc.

const kTicks = 100; // USER_HZ

/** CPU ticks so far of a process and each of its descendants, with the kind of each. */
function treeCpu(rootPid) {
  const parent = new Map();
  const procs = new Map(); // pid -> { ticks, kind }
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(+entry, +fields[1]);
      const cmd = readFileSync(`/proc/${entry}/cmdline`, 'latin1');
      const type = /--type=([\w-]+)/.exec(cmd);
      const sub = /--utility-sub-type=([\w.]+)/.exec(cmd);
      procs.set(+entry, { ticks: +fields[11] + +fields[12], kind: type ? (sub ? sub[1].replace(/\.mojom\..*/, '') : type[1]) : 'browser' });
    } catch { /* gone meanwhile */ }
  }
  const inTree = (pid) => { for (let p = pid; p > 1; p = parent.get(p)) if (p === rootPid) return true; return false; };
  for (const pid of [...procs.keys()]) if (!inTree(pid)) procs.delete(pid);
  return procs;
}

/** The tree's CPU over `ms`, as a share of one core (and by kind): what each process alive at
 * the end used meanwhile (one that ended meanwhile is left out, its ticks unknown). */
async function cpuOver(rootPid, ms) {
  const a = treeCpu(rootPid);
  const started = performance.now();
  await sleep(ms);
  const b = treeCpu(rootPid);
  const wall = (performance.now() - started) / 1000;
  const byKind = {};
  let total = 0;
  for (const [pid, p] of b) {
    const used = p.ticks - (a.has(pid) ? a.get(pid).ticks : 0);
    total += used;
    byKind[p.kind] = (byKind[p.kind] || 0) + used;
  }
  for (const k of Object.keys(byKind)) byKind[k] = +((byKind[k] / kTicks / wall) * 100).toFixed(2);
  return { share: (total / kTicks / wall) * 100, byKind };
}

/** The demo's sources with a script that shows a picture and waits for Space or a digit without
 * end, with no channel playing. */
function silentKeyWait() {
  return packScript('silent', 'count 50\ngcls\npal1,100\nd1\nd5\n=@9,0\n[\n  =@9,kS0123456789\n  t1c\n]=@9,0\n\\\n');
}

/** The demo's sources with a script that shows a picture and waits a minute, with no channel
 * playing. */
function silentTimedWait() {
  return packScript('timed', 'count 50\ngcls\npal1,100\nd1\nd5\ntc\nt3000c\n\\\n');
}

function packScript(name, script) {
  const dir = mkdtempSync(join(tmpdir(), 'tolp-bench-'));
  cpSync(join(sourceDir, 'examples', 'demo'), dir, { recursive: true });
  writeFileSync(join(dir, 'script.txt'), script);
  const out = join(dir, name + '.tlp');
  execFileSync(tolp, ['pack', dir, '-o', out]);
  return out;
}

/** The demo played in a page of its own, the CPU of the whole browser measured while it plays,
 * while it waits for a key and after its halt, each against an idle page in the same browser. */
async function processTreeCpu() {
  const browser = await launch(requireBrowser(), ['--autoplay-policy=no-user-gesture-required']);
  const root = browser.process().pid;
  const figures = {};
  try {
    const idle = await browser.newPage();
    await idle.goto('data:text/html,<title>idle</title><p>An idle page.');
    await sleep(1500);
    const idleCpu = () => cpuOver(root, 6000);
    figures.idle = await idleCpu();
    await idle.close();
    const page = await browser.newPage();
    await page.goto(pageUrl());
    await openFile(page, demo);
    await waitForState(page, ['ready']);
    await clickPlay(page);
    while ((await currentTime(page)) < 2) await sleep(50);
    figures.playing = await cpuOver(root, 5000);
    while ((await currentTime(page)) < 11.3) await sleep(50); // the wait for a key: 10.3 s to 15.3 s
    figures.waiting = await cpuOver(root, 3500);
    await page.waitForFunction(() => document.getElementById('player').ended, { timeout: 30000, polling: 200 });
    await sleep(2500); // the sound's last buffer, then a second of silence
    const ticking = await page.evaluate(() => !document.getElementById('player')._sleeping);
    figures.halted = await cpuOver(root, 6000);
    figures.halted.byKind.ticking = ticking;
    // A wait for a key with no channel playing (the demo's hum plays through its own wait).
    await page.goto(pageUrl());
    await openFile(page, silentKeyWait());
    await waitForState(page, ['ready']);
    await clickPlay(page);
    while ((await currentTime(page)) < 1) await sleep(50);
    await sleep(1500);
    figures.silentWait = await cpuOver(root, 6000);
    // A timed wait with no channel playing: nothing changes before its end.
    await page.goto(pageUrl());
    await openFile(page, silentTimedWait());
    await waitForState(page, ['ready']);
    await clickPlay(page);
    while ((await currentTime(page)) < 1) await sleep(50);
    await sleep(1500);
    figures.timedWait = await cpuOver(root, 6000);
    await page.close();
    const again = await browser.newPage();
    await again.goto('data:text/html,<title>idle</title><p>An idle page.');
    await sleep(1500);
    figures.idleAfter = await idleCpu();
  } finally {
    await browser.close();
  }
  const row = (name) => `${name} ${figures[name].share.toFixed(2)} % (${Object.entries(figures[name].byKind).map(([k, v]) => k + ' ' + v).join(', ')})`;
  console.log('CPU of the browser process tree, % of one core: ' + ['idle', 'playing', 'waiting', 'halted', 'silentWait', 'timedWait', 'idleAfter'].map(row).join('; '));
  const idleShare = Math.max(figures.idle.share, figures.idleAfter.share);
  for (const name of ['waiting', 'halted', 'silentWait', 'timedWait']) {
    console.log(`${name}: ${(figures[name].share - idleShare).toFixed(2)} % of a core above the idle page (target within 1 %)`);
  }
}

// TOLP_BENCH_CPU_ONLY=1: only the CPU of the process tree.
const setup = requireBrowser();
if (!process.env.TOLP_BENCH_CPU_ONLY) await pageFigures();
await processTreeCpu();

/** The page: transfer size, bytes to ready, the demo played in real time. */
async function pageFigures() {
  const sizes = {};
  for (const name of ['tolp.html', 'tolp-player.js']) {
    const bytes = readFileSync(join(webDir, name));
    sizes[name] = { bytes: bytes.length, gzipped: gzipSync(bytes, { level: 9 }).length };
  }
  console.log('transfer size:', JSON.stringify(sizes));

  const browser = await launch(setup, ['--autoplay-policy=no-user-gesture-required']);
  try {
    const page = await browser.newPage();
    await page.goto(pageUrl());
    const loads = [];
    for (let i = 0; i < 6; ++i) {
      await openFile(page, demo);
      await waitForState(page, ['ready']);
      loads.push(await page.evaluate(() => document.getElementById('player').loadMillis));
      await page.evaluate(() => { document.getElementById('file').value = ''; });
    }
    console.log(`bytes to ready: first ${loads[0].toFixed(1)} ms (with the module's instantiation), ` +
      `then ${loads.slice(1).map((t) => t.toFixed(1)).join(', ')} ms`);
    await page.close();
    const m = await playDemoInRealTime(browser);
    console.log(`demo in real time (${m.clockSource} clock): ${m.frames} frames, main thread per frame ` +
      `p50 ${m.frameP50.toFixed(2)} ms, p99 ${m.frameP99.toFixed(2)} ms, max ${m.frameMax.toFixed(2)} ms; ` +
      `long tasks while playing ${m.longTasks} (longest ${m.longestTask} ms); ` +
      `CPU while waiting for a key ${(m.waitCpu * 100).toFixed(1)} % of a core; underruns ${m.underruns}; ` +
      `halt ${m.haltWallSeconds.toFixed(2)} s after the click (script ${m.haltScriptSeconds} s + the settling second)`);
  } finally {
    await browser.close();
  }
}
