// Assembles the web player: tolp-player.js (the <tolp-player> element, with the code of its
// Worker inline as a string: the emscripten module with its WebAssembly inline, then
// worker.js), tolp.html (the page with both scripts inline) and app/, the page as an
// installable web app (its manifest with the file handler, icons, a service worker).
// Usage: node assemble.mjs EMSCRIPTEN_OUTPUT.js WEB_SOURCE_DIR OUT_DIR [ICON.svg [HOMEPAGE]]
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [glue, source, out, icon, homepage = ''] = process.argv.slice(2);
mkdirSync(out, { recursive: true });

const module = readFileSync(glue, 'utf8');
const worker = readFileSync(join(source, 'worker.js'), 'utf8');
const player = readFileSync(join(source, 'player.js'), 'utf8');
const page = readFileSync(join(source, 'page.js'), 'utf8');
const html = readFileSync(join(source, 'tolp.html'), 'utf8');

// One function scope around it all, so that the file works as a plain <script src> (a page
// opened from disk cannot load a module script) as well as a module, and defines only the element.
const playerModule =
  '// tolp-player.js: the Tolp web player, <script src="tolp-player.js"> (or type="module").\n' +
  '(() => {\n\'use strict\';\nconst kTolpWorkerSource = ' + JSON.stringify(module + '\n' + worker) + ';\n' +
  player + '\n})();\n';

// Inline scripts must not contain a closing script tag.
const escape = (text) => text.replace(/[&<>"']/g, (c) => '&#' + c.charCodeAt(0) + ';');
const inline = (code) => code.replace(/<\/script/gi, '<\\/script');
const page_html = html
  .replace('<!--TOLP-APP-->', '')
  .replace('<!--TOLP-PLAYER-->', () => '<script type="module">\n' + inline(playerModule) + '\n</script>')
  .replace('<!--TOLP-PAGE-->', () => '<script type="module">\n' + inline(page) + '\n</script>')
  .replace('<!--TOLP-HOMEPAGE-->', () => homepage === '' ? '' : ' <a href="' + escape(homepage) + '">' + escape(homepage) + '</a>');

function write(name, text) {
  const path = join(out, name);
  writeFileSync(path + '.tmp', text);
  renameSync(path + '.tmp', path);
}
write('tolp-player.js', playerModule);
write('tolp.html', page_html);

// ---- The web app: the same page with its manifest and its service worker's registration.
mkdirSync(join(out, 'app'), { recursive: true });
const manifest = JSON.parse(readFileSync(join(source, 'app', 'manifest.webmanifest'), 'utf8'));
const appFiles = ['./', 'index.html', 'manifest.webmanifest'];
if (icon && existsSync(icon)) {
  copyFileSync(icon, join(out, 'app', 'tolp.svg'));
  manifest.icons.push({ src: 'tolp.svg', sizes: 'any', type: 'image/svg+xml', purpose: 'any' });
  appFiles.push('tolp.svg');
  // PNGs as well where rsvg-convert is there: some systems take only those for the app's icon.
  for (const px of [192, 512]) {
    try {
      execFileSync('rsvg-convert', ['-w', String(px), '-h', String(px), '-o', join(out, 'app', `tolp-${px}.png`), icon], { stdio: 'ignore' });
      manifest.icons.push({ src: `tolp-${px}.png`, sizes: `${px}x${px}`, type: 'image/png', purpose: 'any' });
      appFiles.push(`tolp-${px}.png`);
    } catch { /* the SVG alone */ }
  }
}
const manifestText = JSON.stringify(manifest, null, 2) + '\n';
const appHead = '<link rel="manifest" href="manifest.webmanifest">\n' +
  (appFiles.includes('tolp.svg') ? '<link rel="icon" href="tolp.svg" type="image/svg+xml">\n' : '') +
  '<meta name="theme-color" content="' + manifest.theme_color + '">\n' +
  '<script>\n' + inline(readFileSync(join(source, 'app', 'app.js'), 'utf8')) + '</script>';
const appHtml = page_html.replace('<title>Tolp</title>', () => '<title>Tolp</title>\n' + appHead);
const digest = createHash('sha256').update(appHtml).update(manifestText).digest('hex').slice(0, 16);
const worker_js = readFileSync(join(source, 'app', 'sw.js'), 'utf8')
  .replace('@VERSION@', digest).replace('@FILES@', JSON.stringify(appFiles));
write('app/index.html', appHtml);
write('app/manifest.webmanifest', manifestText);
write('app/sw.js', worker_js);

// The sizes of the files as written (UTF-8), not of the strings.
const size = (name) => statSync(join(out, name)).size;
console.log(`assemble: ${out}/tolp-player.js (${size('tolp-player.js')} bytes), tolp.html (${size('tolp.html')} bytes), ` +
  `app/index.html (${size('app/index.html')} bytes)`);
