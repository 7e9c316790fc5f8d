// The assembly of the web player: the sizes it prints are those of the files it writes (UTF-8
// bytes, which differ from the length of the text wherever it holds characters past ASCII).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { sourceDir } from './support.mjs';

test('make web prints the sizes of the files as written', () => {
  const dir = mkdtempSync(join(tmpdir(), 'tolp-assemble-'));
  const glue = join(dir, 'glue.js');
  writeFileSync(glue, '// glue: «ÿ» 読み込み…\nfunction createTolpModule() {}\n');
  const out = join(dir, 'out');
  const printed = execFileSync('node', [join(sourceDir, 'web', 'assemble.mjs'), glue, join(sourceDir, 'web'), out]).toString();
  const match = /tolp-player\.js \((\d+) bytes\), tolp\.html \((\d+) bytes\)/.exec(printed);
  assert.ok(match, printed);
  assert.equal(Number(match[1]), statSync(join(out, 'tolp-player.js')).size);
  assert.equal(Number(match[2]), statSync(join(out, 'tolp.html')).size);
});
