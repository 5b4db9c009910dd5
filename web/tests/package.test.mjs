// The JavaScript package against the command-line tool: the same bytes for
// the same settings, and the tool's reasons for bad input. Run by
// scripts/web.sh --test, which sets VIRELOOP_WEB_PACKAGE (the assembled
// package folder), VIRELOOP_CLI, VIRELOOP_WRITE_ANIMATION_KINDS and
// VIRELOOP_SAMPLE.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { pathToFileURL } from 'node:url';

const { convert, version, VireloopError } = await import(pathToFileURL(join(process.env.VIRELOOP_WEB_PACKAGE, 'index.mjs')));
const cli = process.env.VIRELOOP_CLI;
const sample = readFileSync(process.env.VIRELOOP_SAMPLE);
const work = mkdtempSync(join(tmpdir(), 'vireloop-web-test-'));
after(() => rmSync(work, { recursive: true, force: true }));

function cliOutput(gif, args) {
  writeFileSync(join(work, 'in.gif'), gif);
  execFileSync(cli, ['-q', '-f', ...args, '-o', join(work, 'out.png'), join(work, 'in.gif')]);
  return new Uint8Array(readFileSync(join(work, 'out.png')));
}

// Options of convert() and the command-line options that mean the same.
const settings = [
  [{}, []],
  [{ level: 2 }, ['-O2']],
  [{ level: 3, method: 'zlib' }, ['-O3', '-m', 'zlib']],
  [{ method: 'zopfli', iterations: 2, mergeFrames: true }, ['-m', 'zopfli', '-i', '2', '--merge-frames']],
  [{ method: 'libdeflate', keepPalette: true, level: 2 }, ['-m', 'libdeflate', '--keep-palette', '-O2']],
];

test('the sample gives the CLI\'s bytes at each setting', async () => {
  for (const [options, args] of settings)
    assert.deepEqual(await convert(sample, options), cliOutput(sample, args), args.join(' ') || 'defaults');
});

test('every generated animation kind gives the CLI\'s bytes', async () => {
  const folder = join(work, 'kinds');
  execFileSync('mkdir', ['-p', folder]);
  execFileSync(process.env.VIRELOOP_WRITE_ANIMATION_KINDS, [folder]);
  for (const name of readdirSync(folder).sort()) {
    const gif = readFileSync(join(folder, name));
    for (const level of [1, 2])
      assert.deepEqual(await convert(gif, { level }), cliOutput(gif, [`-O${level}`]), `${name} at level ${level}`);
  }
});

test('an ArrayBuffer converts as its bytes do', async () => {
  const buffer = sample.buffer.slice(sample.byteOffset, sample.byteOffset + sample.length);
  assert.deepEqual(await convert(buffer), await convert(sample));
});

test('bad input and settings fail with the tool\'s reason and kind', async () => {
  const cases = [
    [new TextEncoder().encode('not a GIF at all'), {}, 'InputInvalid', /GIF/],
    [new TextEncoder().encode('GIF89a'), {}, 'InputInvalid', /cut short/],
    [new Uint8Array(0), {}, 'InputInvalid', /./],
    [sample, { level: 4 }, 'InvalidSettings', /level/],
    [sample, { method: 'gzip' }, 'InvalidSettings', /gzip/],
    [sample, { iterations: -1 }, 'InvalidSettings', /iterations/],
    [sample, { memoryBudget: 1000 }, 'NoMemory', /memory/],
  ];
  for (const [gif, options, kind, reason] of cases)
    await assert.rejects(convert(gif, options), (e) => e instanceof VireloopError && e.kind === kind && reason.test(e.message),
      `${kind} ${JSON.stringify(options)}`);
});

test('a GIF cut inside a frame converts with a warning', async () => {
  const warnings = [];
  const png = await convert(sample.subarray(0, sample.length >> 1), { onWarning: (w) => warnings.push(w) });
  assert.deepEqual([...png.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  assert.match(warnings.join('\n'), /inside frame/);
});

test('progress reaches its total and the version is the library\'s', async () => {
  let last = null;
  await convert(sample, { onProgress: (done, total) => { last = [done, total]; } });
  assert.ok(last && last[0] === last[1] && last[1] > 0);
  assert.match(await version(), /^\d+\.\d+\.\d+\.\d+$/);
});
