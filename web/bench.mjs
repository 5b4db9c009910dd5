// The package's time against the native command-line tool's, one thread,
// for the sample and the largest generated animation at levels 1 and 2:
//   node web/bench.mjs PACKAGE_DIR VIRELOOP_CLI WRITE_ANIMATION_KINDS SAMPLE
// (scripts/web.sh --bench runs it). Each figure is the best of five runs;
// the native time includes the start of its process, a few milliseconds.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [packageDir, cli, writeKinds, sample] = process.argv.slice(2);
const { convert } = await import(pathToFileURL(join(packageDir, 'index.mjs')));
const work = mkdtempSync(join(tmpdir(), 'vireloop-web-bench-'));
execFileSync(writeKinds, [work]);
const largest = readdirSync(work).map((n) => join(work, n)).sort((a, b) => statSync(b).size - statSync(a).size)[0];

function best(run) {
  let fastest = Infinity;
  for (let i = 0; i < 5; ++i) {
    const start = process.hrtime.bigint();
    run();
    fastest = Math.min(fastest, Number(process.hrtime.bigint() - start) / 1e6);
  }
  return fastest;
}
async function bestAsync(run) {
  let fastest = Infinity;
  for (let i = 0; i < 5; ++i) {
    const start = process.hrtime.bigint();
    await run();
    fastest = Math.min(fastest, Number(process.hrtime.bigint() - start) / 1e6);
  }
  return fastest;
}

console.log('input                      level   native ms   wasm ms   wasm/native');
for (const file of [sample, largest]) {
  const gif = readFileSync(file);
  for (const level of [1, 2]) {
    const native = best(() => execFileSync(cli, ['-q', '-f', `-O${level}`, '--threads', '1', '-o', join(work, 'out.png'), file]));
    const wasm = await bestAsync(() => convert(gif, { level, threads: 1 }));
    const name = `${file.split('/').pop()} (${gif.length} B)`;
    console.log(`${name.padEnd(28)} ${String(level).padStart(3)} ${native.toFixed(1).padStart(11)} ${wasm.toFixed(1).padStart(9)} ${(wasm / native).toFixed(2).padStart(13)}`);
  }
}
rmSync(work, { recursive: true, force: true });
