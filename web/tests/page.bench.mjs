// The page's converter in headless Chromium against the native tool, at one
// thread (the page not isolated) and at four (isolated), for the sample and
// the largest generated animation at levels 1 and 2, side by side:
//   bash scripts/web.sh --bench
// Each figure is the best of three runs, in milliseconds. The page's time is
// a conversion in its worker, message to answer; the native time includes
// the start of the process, a few milliseconds.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const here = new URL('..', import.meta.url).pathname;
const work = mkdtempSync(join(tmpdir(), 'vireloop-page-bench-'));
execFileSync(process.env.VIRELOOP_WRITE_ANIMATION_KINDS, [work]);
const largest = readdirSync(work).map((n) => join(work, n)).sort((a, b) => statSync(b).size - statSync(a).size)[0];
const inputs = [process.env.VIRELOOP_SAMPLE, largest];
const levels = [1, 2];
const runs = 3;

function nativeMs(file, level, threads) {
  let best = Infinity;
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    execFileSync(process.env.VIRELOOP_CLI, ['-q', '-f', `-O${level}`, '--threads', String(threads), '-o', join(work, 'out.png'), file]);
    best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6);
  }
  return best;
}

async function pageMs(isolated, port) {
  const server = spawn('python3', [join(here, 'serve.py'), '--port', String(port), ...(isolated ? [] : ['--no-isolation']),
    process.env.VIRELOOP_WEB_SITE], { stdio: ['ignore', 'pipe', 'ignore'] });
  await new Promise((resolve) => server.stdout.once('data', resolve));
  const browser = await chromium.launch({ executablePath: process.env.VIRELOOP_CHROMIUM, args: ['--no-sandbox'] });
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${port}/`);
    const gifs = inputs.map((f) => [...readFileSync(f)]);
    return await page.evaluate(async ({ gifs, levels, runs }) => {
      const worker = new Worker('worker.mjs', { type: 'module' });
      let threads = 0;
      await new Promise((resolve) => { worker.onmessage = ({ data }) => { if (data.ready) { threads = data.threads; resolve(); } }; });
      const once = (gif, level) => new Promise((resolve, reject) => {
        const buffer = new Uint8Array(gif).buffer;
        const start = performance.now();
        worker.onmessage = ({ data }) => {
          if (data.png) resolve(performance.now() - start);
          else if (data.error) reject(new Error(data.error.reason));
        };
        worker.postMessage({ id: 1, gif: buffer, options: { level } }, [buffer]);
      });
      const times = [];
      for (const gif of gifs)
        for (const level of levels) {
          let best = Infinity;
          for (let i = 0; i < runs; ++i) best = Math.min(best, await once(gif, level));
          times.push(best);
        }
      return { threads, times };
    }, { gifs, levels, runs });
  } finally {
    await browser.close();
    server.kill();
  }
}

const single = await pageMs(false, 8191);
const four = await pageMs(true, 8192);
console.log(`page threads: ${single.threads} not isolated, ${four.threads} isolated`);
console.log('input                        level | native 1   wasm 1   ratio | native 4   wasm 4   ratio');
let i = 0;
for (const file of inputs)
  for (const level of levels) {
    const n1 = nativeMs(file, level, 1), n4 = nativeMs(file, level, 4);
    const w1 = single.times[i], w4 = four.times[i];
    ++i;
    const name = `${file.split('/').pop()} (${statSync(file).size} B)`;
    const f = (x) => x.toFixed(1).padStart(8);
    console.log(`${name.padEnd(28)} ${String(level).padStart(5)} | ${f(n1)} ${f(w1)} ${(w1 / n1).toFixed(2).padStart(7)} | ${f(n4)} ${f(w4)} ${(w4 / n4).toFixed(2).padStart(7)}`);
  }
rmSync(work, { recursive: true, force: true });
