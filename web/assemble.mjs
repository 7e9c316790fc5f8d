// Assembles the web player: tolp-player.js (the <tolp-player> element, with the code of its
// Worker inline as a string: the emscripten module with its WebAssembly inline, then
// worker.js) and tolp.html (the page with both scripts inline).
// Usage: node assemble.mjs EMSCRIPTEN_OUTPUT.js WEB_SOURCE_DIR OUT_DIR
import { mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [glue, source, out] = process.argv.slice(2);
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
const inline = (code) => code.replace(/<\/script/gi, '<\\/script');
const page_html = html
  .replace('<!--TOLP-PLAYER-->', () => '<script type="module">\n' + inline(playerModule) + '\n</script>')
  .replace('<!--TOLP-PAGE-->', () => '<script type="module">\n' + inline(page) + '\n</script>');

function write(name, text) {
  const path = join(out, name);
  writeFileSync(path + '.tmp', text);
  renameSync(path + '.tmp', path);
}
write('tolp-player.js', playerModule);
write('tolp.html', page_html);
// The sizes of the files as written (UTF-8), not of the strings.
const size = (name) => statSync(join(out, name)).size;
console.log(`assemble: ${out}/tolp-player.js (${size('tolp-player.js')} bytes), tolp.html (${size('tolp.html')} bytes)`);
