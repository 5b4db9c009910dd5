// The page in headless Chromium, served by web/serve.py: three GIFs dropped
// on it convert to the command-line tool's bytes, once cross-origin isolated
// and once not, with no console error and no request outside the page's
// origin. Run by scripts/web.sh --browser-test, which sets VIRELOOP_WEB_SITE,
// VIRELOOP_CLI, VIRELOOP_WRITE_ANIMATION_KINDS, VIRELOOP_SAMPLE and
// VIRELOOP_CHROMIUM; VIRELOOP_SCREENSHOT names a PNG to take of the page.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, test } from 'node:test';
import { chromium } from 'playwright-core';

const here = new URL('..', import.meta.url).pathname;
const work = mkdtempSync(join(tmpdir(), 'vireloop-page-test-'));
after(() => rmSync(work, { recursive: true, force: true }));

function cliOutput(gifPath) {
  const out = join(work, 'cli.png');
  execFileSync(process.env.VIRELOOP_CLI, ['-q', '-f', '-o', out, gifPath]);
  return readFileSync(out);
}

// The sample and two generated kinds: a transparent RGB one and a sprite.
function inputs() {
  const folder = join(work, 'kinds');
  mkdirSync(folder, { recursive: true });
  execFileSync(process.env.VIRELOOP_WRITE_ANIMATION_KINDS, [folder]);
  const names = execFileSync('ls', [folder]).toString().trim().split('\n');
  const pick = (re) => join(folder, names.find((n) => re.test(n)));
  return [process.env.VIRELOOP_SAMPLE, pick(/^rgb-transparent/), pick(/^pixel-art-sprite/)];
}

async function serve(port, isolated) {
  const args = [join(here, 'serve.py'), '--port', String(port), ...(isolated ? [] : ['--no-isolation']), process.env.VIRELOOP_WEB_SITE];
  const server = spawn('python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    server.stdout.once('data', resolve);
    server.once('exit', (code) => reject(new Error(`the server ended with ${code}`)));
  });
  return server;
}

async function convertOnPage(isolated, port) {
  const server = await serve(port, isolated);
  const browser = await chromium.launch({ executablePath: process.env.VIRELOOP_CHROMIUM, args: ['--no-sandbox'] });
  try {
    const page = await browser.newPage({ acceptDownloads: true });
    const problems = [];
    page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
    page.on('pageerror', (e) => problems.push(`page: ${e.message}`));
    const origin = `http://127.0.0.1:${port}`;
    page.on('request', (r) => { if (!r.url().startsWith(origin) && !r.url().startsWith('blob:')) problems.push(`request: ${r.url()}`); });
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => document.getElementById('threads').textContent.startsWith('Converter'));
    const threads = await page.textContent('#threads');
    assert.match(threads, isolated ? /\d threads \(the page is cross-origin isolated/ : /one thread \(the page is not cross-origin isolated/);

    const files = inputs();
    const payload = files.map((f) => ({ name: basename(f), bytes: [...readFileSync(f)] }));
    const dataTransfer = await page.evaluateHandle((list) => {
      const dt = new DataTransfer();
      for (const { name, bytes } of list) dt.items.add(new File([new Uint8Array(bytes)], name, { type: 'image/gif' }));
      return dt;
    }, payload);
    await page.dispatchEvent('#drop', 'drop', { dataTransfer });
    await page.click('#convert');
    await page.waitForFunction((n) => document.querySelectorAll('a.download').length === n, files.length, { timeout: 120000 });
    if (process.env.VIRELOOP_SCREENSHOT && isolated)
      await page.screenshot({ path: process.env.VIRELOOP_SCREENSHOT, fullPage: true });

    const links = await page.$$('a.download');
    for (const [i, link] of links.entries()) {
      const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
      const bytes = readFileSync(await download.path());
      assert.equal(download.suggestedFilename(), basename(files[i]).replace(/\.gif$/, '.png'));
      assert.ok(bytes.equals(cliOutput(files[i])), `${basename(files[i])}: the page's bytes differ from the CLI's`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    server.kill();
  }
}

test('cross-origin isolated, three dropped GIFs give the CLI\'s bytes', () => convertOnPage(true, 8181));
test('not isolated, on one thread, the same bytes', () => convertOnPage(false, 8182));
